# Parses command texts with PowerShell's own parser, or runs the clean-up task script against
# stand-ins of the scheduled-task cmdlets to see what it would register.
#   -Mode parse:    In = [{name, text, ...}] → Out = [{name, errors, literals, shape}]
#   -Mode register: In = {text, account}     → Out = {execute, argument, taskName, principal, ...}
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
} else {
  $script:reg = [ordered]@{}
  function New-ScheduledTaskAction { param([string]$Execute, [string]$Argument)
    [pscustomobject]@{ Execute = $Execute; Arguments = $Argument } }
  function New-ScheduledTaskTrigger { param([switch]$AtLogOn, [string]$User)
    [pscustomobject]@{ AtLogOn = [bool]$AtLogOn; User = $User } }
  function New-ScheduledTaskPrincipal { param([string]$UserId, [string]$LogonType, [string]$RunLevel)
    [pscustomobject]@{ UserId = $UserId; LogonType = $LogonType; RunLevel = $RunLevel } }
  function New-ScheduledTaskSettingsSet { param([TimeSpan]$ExecutionTimeLimit)
    [pscustomobject]@{ ExecutionTimeLimit = $ExecutionTimeLimit.TotalSeconds } }
  # -RunLevel and -User belong to another parameter set than -Principal: either one with
  # -Principal makes the real cmdlet refuse the call.
  function Register-ScheduledTask { param($TaskName, $Action, $Trigger, $Settings, $Principal, $RunLevel, $User,
                                          [switch]$Force)
    $script:reg = [ordered]@{ taskName = $TaskName; execute = $Action.Execute; argument = $Action.Arguments;
      atLogOn = $Trigger.AtLogOn; triggerUser = $Trigger.User; limitSeconds = $Settings.ExecutionTimeLimit;
      principal = $Principal; mixedParameterSets = ($null -ne $Principal -and ($null -ne $RunLevel -or $null -ne $User));
      force = [bool]$Force }
    'registered' }
  # Off Windows there is no Windows identity; the account name stands in for it.
  $identity = '[Security.Principal.WindowsIdentity]::GetCurrent().Name'
  if (([regex]::Matches($data.text, [regex]::Escape($identity))).Count -ne 1) { throw 'expected one identity query' }
  $data.text = $data.text.Replace($identity, "'" + $data.account.Replace("'", "''") + "'")
  . ([ScriptBlock]::Create($data.text))
  $result = $script:reg
}
ConvertTo-Json -InputObject $result -Depth 6 | Set-Content -LiteralPath $Out -Encoding utf8
