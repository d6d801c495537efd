# Parses command texts with PowerShell's own parser, or runs the clean-up task script and the
# app's process commands against stand-ins of the cmdlets they call.
#   -Mode parse:    In = [{name, text, ...}] → Out = [{name, errors, literals, shape}]
#   -Mode register: In = {text, sid, oldName, oldStored, exportRefused, refuse}
#                   → Out = {registered, taskName, execute, principal, unregistered, output, ...}
#   -Mode processes: In = {running, stop, cases: [{packages, processes: [{id, name, path, denied,
#                   unkillable}]}]} → Out = [{count, stopped, left, waitedMs}]: the app's
#                   running query and stop script against stand-ins of the package and process
#                   cmdlets, with a clock that only Start-Sleep moves
param([string]$Mode, [string]$In, [string]$Out)
$ErrorActionPreference = 'Stop'
$P = [System.Management.Automation.Language.Parser]

function Get-Parse([string]$text) {
  $tokens = $null; $errors = $null
  $ast = $P::ParseInput($text, [ref]$tokens, [ref]$errors)
  $literals = @($ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.StringConstantExpressionAst] }, $true) |
    ForEach-Object { [ordered]@{ value = $_.Value; kind = "$($_.StringConstantType)" } })
  $shape = @($ast.FindAll({ $true }, $true) | ForEach-Object { $_.GetType().Name })
  [ordered]@{ errors = @($errors | ForEach-Object { $_.Message }); literals = $literals; shape = $shape }
}

$data = Get-Content -LiteralPath $In -Raw -Encoding utf8 | ConvertFrom-Json
if ($Mode -eq 'parse') {
  $result = @(foreach ($c in $data) {
    $r = Get-Parse $c.text
    $benign = if ($c.PSObject.Properties['benign']) { (Get-Parse $c.benign).shape } else { @() }
    [ordered]@{ name = $c.name; errors = $r.errors; literals = $r.literals; shape = $r.shape; benignShape = $benign }
  })
} elseif ($Mode -eq 'processes') {
  function Get-AppxPackage { [CmdletBinding()] param([string]$Name)
    if ($Name -ne '*OpenAI.Codex*') { throw "unexpected package name $Name" }
    @($script:case.packages | ForEach-Object { [pscustomobject]@{ Name = 'OpenAI.Codex'; InstallLocation = $_ } }) }
  # Like System.Diagnostics.Process: Path is read when asked for, and may be refused.
  function Get-Process { [CmdletBinding()] param()
    @($script:alive | ForEach-Object {
      $o = [pscustomobject]@{ Id = $_.id; ProcessName = $_.name }
      if ($_.denied) { $o | Add-Member -MemberType ScriptProperty -Name Path -Value { throw 'Access is denied' } }
      else { $o | Add-Member -MemberType NoteProperty -Name Path -Value $_.path }
      $o }) }
  function Stop-Process { [CmdletBinding()] param([Parameter(ValueFromPipeline)]$InputObject, [switch]$Force)
    process {
      $script:stopped += $InputObject.Id
      $target = $script:alive | Where-Object { $_.id -eq $InputObject.Id }
      if ($target.unkillable) { Write-Error 'Access is denied.'; return }
      $script:alive = @($script:alive | Where-Object { $_.id -ne $InputObject.Id }) } }
  function Get-Date { $script:now }
  function Start-Sleep { param([int]$Milliseconds) $script:now = $script:now.AddMilliseconds($Milliseconds) }
  $tail = "`nexit 0"
  if (-not $data.stop.EndsWith($tail)) { throw 'the stop script should end with exit 0' }
  $stop = $data.stop.Substring(0, $data.stop.Length - $tail.Length)
  $result = @(foreach ($c in $data.cases) {
    $script:case = $c; $script:alive = @($c.processes); $script:stopped = @()
    $count = & { . ([ScriptBlock]::Create($data.running)) }
    $script:now = [datetime]'2025-01-01'
    & { . ([ScriptBlock]::Create($stop)) } | Out-Null
    [ordered]@{ count = "$count"; stopped = @($script:stopped); left = @($script:alive | ForEach-Object { $_.id });
                waitedMs = ($script:now - [datetime]'2025-01-01').TotalMilliseconds }
  })
} else {
  $script:reg = [ordered]@{ registered = $false; unregistered = @() }
  function New-ScheduledTaskAction { param([string]$Execute, [string]$Argument)
    [pscustomobject]@{ Execute = $Execute; Arguments = $Argument } }
  function New-ScheduledTaskTrigger { param([switch]$AtLogOn, [string]$User)
    [pscustomobject]@{ AtLogOn = [bool]$AtLogOn; User = $User } }
  function New-ScheduledTaskPrincipal { param([string]$UserId, [string]$LogonType, [string]$RunLevel)
    [pscustomobject]@{ UserId = $UserId; LogonType = $LogonType; RunLevel = $RunLevel } }
  function New-ScheduledTaskSettingsSet { param([TimeSpan]$ExecutionTimeLimit, [switch]$AllowStartIfOnBatteries,
                                               [switch]$DontStopIfGoingOnBatteries)
    [pscustomobject]@{ ExecutionTimeLimit = $ExecutionTimeLimit.TotalSeconds; AllowStartIfOnBatteries = [bool]$AllowStartIfOnBatteries;
                       DontStopIfGoingOnBatteries = [bool]$DontStopIfGoingOnBatteries } }
  # -RunLevel and -User belong to another parameter set than -Principal: either one with
  # -Principal makes the real cmdlet refuse the call.
  function Register-ScheduledTask { [CmdletBinding()] param($TaskName, $Action, $Trigger, $Settings, $Principal, $RunLevel, $User,
                                          [switch]$Force)
    if ($data.refuse) { Write-Error 'Access is denied.'; return }
    $script:reg.registered = $true
    $script:reg.taskName = $TaskName; $script:reg.execute = $Action.Execute; $script:reg.argument = $Action.Arguments
    $script:reg.atLogOn = $Trigger.AtLogOn; $script:reg.triggerUser = $Trigger.User; $script:reg.settings = $Settings
    $script:reg.principal = $Principal
    $script:reg.mixedParameterSets = ($null -ne $Principal -and ($null -ne $RunLevel -or $null -ne $User))
    $script:reg.force = [bool]$Force
    'registered' }
  # The shared task of earlier versions, as the machine holds it (or not). Like Windows, the
  # task object names its principal by bare account name (oldName) whatever its definition
  # stores; the definition's own XML holds what was stored (oldStored: a SID, or a name).
  function Get-ScheduledTask { [CmdletBinding()] param([string]$TaskPath, [string]$TaskName)
    if ($TaskPath -ne '\' -or $TaskName -ne 'Quillmarsh-CodexShortcutCleanup' -or -not $data.oldStored) { return }
    [pscustomobject]@{ TaskName = $TaskName; Principal = [pscustomobject]@{ UserId = $data.oldName } } }
  function Export-ScheduledTask { [CmdletBinding()] param([string]$TaskPath, [string]$TaskName)
    if ($data.exportRefused) { Write-Error 'Access is denied.'; return }
    if ($TaskPath -ne '\' -or $TaskName -ne 'Quillmarsh-CodexShortcutCleanup' -or -not $data.oldStored) {
      Write-Error 'The system cannot find the file specified.'; return }
    $principals = @($data.oldStored | ForEach-Object {
      '<Principal id="Author"><UserId>' + [Security.SecurityElement]::Escape($_) + '</UserId><LogonType>InteractiveToken</LogonType></Principal>' })
    '<?xml version="1.0" encoding="UTF-16"?><Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">' +
      '<Principals>' + ($principals -join '') + '</Principals><Actions Context="Author"><Exec><Command>powershell.exe</Command></Exec></Actions></Task>' }
  function Unregister-ScheduledTask { [CmdletBinding()] param([string]$TaskPath, [string]$TaskName, [switch]$Confirm)
    $script:reg.unregistered += , ($TaskPath + $TaskName + ' confirm=' + [bool]$Confirm) }
  # Off Windows there is no Windows identity; the given SID stands in for it.
  $identity = '[Security.Principal.WindowsIdentity]::GetCurrent().User.Value'
  if (([regex]::Matches($data.text, [regex]::Escape($identity))).Count -ne 1) { throw 'expected one identity query' }
  $data.text = $data.text.Replace($identity, "'" + $data.sid.Replace("'", "''") + "'")
  $script:reg.output = @()
  try { . ([ScriptBlock]::Create($data.text)) | ForEach-Object { $script:reg.output += "$_" } } catch { $script:reg.stopped = "$_" }
  $result = $script:reg
}
ConvertTo-Json -InputObject $result -Depth 6 | Set-Content -LiteralPath $Out -Encoding utf8
