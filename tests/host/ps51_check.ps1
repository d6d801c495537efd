# Reads PowerShell texts with PowerShell 7's parser and names what Windows PowerShell 5.1,
# the shell the users have, would refuse or run differently: syntax it lacks, cmdlets and
# parameters that came with 6 or 7, and defaults whose meaning changed.
#   -In  [{name, text} | {name, path}]  (JSON, UTF-8)
#   -Out [{name, line, construct}]      (JSON); each finding is also printed as "name:line: construct"
param([string]$In, [string]$Out)
$ErrorActionPreference = 'Stop'
$L = 'System.Management.Automation.Language'

$aliases = @{
  'irm' = 'Invoke-RestMethod'; 'iwr' = 'Invoke-WebRequest'; 'curl' = 'Invoke-WebRequest'; 'wget' = 'Invoke-WebRequest'
  'foreach' = 'ForEach-Object'; '%' = 'ForEach-Object'; 'gc' = 'Get-Content'; 'cat' = 'Get-Content'; 'type' = 'Get-Content'
  'sc' = 'Set-Content'; 'ac' = 'Add-Content'; 'select' = 'Select-Object'; 'sort' = 'Sort-Object'; 'sls' = 'Select-String'
  'saps' = 'Start-Process'; 'start' = 'Start-Process'; 'sleep' = 'Start-Sleep'
}
$web = @('SkipHttpErrorCheck', 'StatusCodeVariable', 'ResponseHeadersVariable', 'NoProxy', 'Authentication', 'Token',
  'SslProtocol', 'SkipCertificateCheck', 'SkipHeaderValidation', 'AllowUnencryptedAuthentication', 'MaximumRetryCount',
  'RetryIntervalSec', 'Form', 'Resume', 'CustomMethod', 'FollowRelLink', 'MaximumFollowRelLink',
  'PreserveAuthorizationOnRedirect', 'HttpVersion', 'ConnectionTimeoutSeconds', 'OperationTimeoutSeconds',
  'AllowInsecureRedirect', 'PreserveHttpMethodOnRedirect', 'UnixSocket')
$newParameters = @{
  'Invoke-RestMethod' = $web; 'Invoke-WebRequest' = $web
  'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
  'ConvertTo-Json' = @('AsArray', 'EscapeHandling', 'EnumsAsStrings')
  'Get-Content' = @('AsByteStream'); 'Set-Content' = @('AsByteStream'); 'Add-Content' = @('AsByteStream')
  'ForEach-Object' = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
  'Get-Date' = @('AsUTC', 'UnixTimeSeconds')
  'Join-Path' = @('AdditionalChildPath', 'Extension')
  'Split-Path' = @('LeafBase', 'Extension')
  'Select-String' = @('Raw', 'NoEmphasis')
  'Select-Object' = @('CaseInsensitive')
  'Sort-Object' = @('Top', 'Bottom', 'Stable')
  'Start-Process' = @('Environment')
  'Start-Sleep' = @('Duration')
  'Get-ChildItem' = @('FollowSymlink')
}
$newCommands = @('Join-String', 'Test-Json', 'Get-Error', 'ConvertFrom-Markdown', 'Show-Markdown', 'Get-MarkdownOption',
  'Set-MarkdownOption', 'Get-Uptime', 'Remove-Alias', 'Remove-Service', 'Get-SecureRandom', 'ConvertTo-CliXml',
  'ConvertFrom-CliXml', 'Get-ExperimentalFeature', 'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature',
  'Get-PSSubsystem')
$newVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle', 'EnabledExperimentalFeatures')
$fileWriters = @('Out-File', 'Set-Content', 'Add-Content', 'Export-Csv')
$newEncodings = @('utf8NoBOM', 'utf8BOM', 'ansi')

function Get-CommandName($cmd) {
  $name = $cmd.GetCommandName()
  if (-not $name) { return $null }
  if ($aliases.ContainsKey($name)) { return $aliases[$name] }
  return $name
}

# Inside the body of an if whose condition asks for the PowerShell version.
function Test-VersionGuarded($node) {
  for ($p = $node.Parent; $null -ne $p; $p = $p.Parent) {
    if ($p -is [System.Management.Automation.Language.IfStatementAst]) {
      foreach ($clause in $p.Clauses) {
        if ($clause.Item1.Extent.Text -match 'PSVersion' -and
            $node.Extent.StartOffset -ge $clause.Item2.Extent.StartOffset -and
            $node.Extent.EndOffset -le $clause.Item2.Extent.EndOffset) { return $true }
      }
    }
  }
  return $false
}

function Find-Parameter($cmd, [string]$name) {
  foreach ($e in $cmd.CommandElements) {
    if ($e -is [System.Management.Automation.Language.CommandParameterAst] -and
        $e.ParameterName.Length -ge 2 -and $name.StartsWith($e.ParameterName, 'OrdinalIgnoreCase')) { return $e }
  }
  return $null
}

function Get-Findings([string]$text) {
  $tokens = $null; $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($text, [ref]$tokens, [ref]$errors)
  $found = [System.Collections.Generic.List[object]]::new()
  $add = { param($node, [string]$construct) $found.Add([ordered]@{ line = $node.Extent.StartLineNumber; construct = $construct }) }
  foreach ($e in $errors) { $found.Add([ordered]@{ line = $e.Extent.StartLineNumber; construct = 'parse error: ' + $e.Message }) }

  foreach ($n in $ast.FindAll({ $true }, $true)) {
    switch ($n.GetType().Name) {
      'PipelineChainAst' { & $add $n 'pipeline chain && / ||' }
      'TernaryExpressionAst' { & $add $n 'ternary operator ? :' }
      'BinaryExpressionAst' {
        if ("$($n.Operator)" -eq 'QuestionQuestion') { & $add $n 'null-coalescing operator ??' }
        if ("$($n.Operator)" -in 'Ireplace', 'Creplace', 'Replace' -and $n.Right -is [System.Management.Automation.Language.ArrayLiteralAst] -and
            @($n.Right.Elements | Where-Object { $_ -is [System.Management.Automation.Language.ScriptBlockExpressionAst] }).Count) {
          & $add $n '-replace with a script block'
        }
        if ("$($n.Operator)" -eq 'DotDot' -and ($n.Left -is [System.Management.Automation.Language.StringConstantExpressionAst] -or
            $n.Right -is [System.Management.Automation.Language.StringConstantExpressionAst])) {
          & $add $n 'character range'
        }
      }
      'AssignmentStatementAst' { if ("$($n.Operator)" -eq 'QuestionQuestionEquals') { & $add $n 'null-coalescing assignment ??=' } }
      'MemberExpressionAst' { if ($n.NullConditional) { & $add $n 'null-conditional member access ?.' } }
      'InvokeMemberExpressionAst' {
        if ($n.NullConditional) { & $add $n 'null-conditional member access ?.' }
        if ($n.GenericTypeArguments) { & $add $n 'generic method call' }
      }
      'IndexExpressionAst' { if ($n.NullConditional) { & $add $n 'null-conditional index ?[]' } }
      'ScriptBlockAst' { if ($n.CleanBlock) { & $add $n.CleanBlock 'clean block' } }
      'PipelineAst' { if ($n.Background) { & $add $n 'background operator &' } }
      'ExpandableStringExpressionAst' { if ($n.Extent.Text -match '`u\{') { & $add $n 'unicode escape `u{}' } }
      'VariableExpressionAst' {
        if ($n.VariablePath.UserPath -in $newVariables) { & $add $n ('automatic variable $' + $n.VariablePath.UserPath) }
      }
      'FileRedirectionAst' {
        if ($n.Location.Extent.Text -ne '$null') { & $add $n 'file redirection (UTF-16 in 5.1)' }
      }
      'StringConstantExpressionAst' {
        if ("$($n.StringConstantType)" -like 'DoubleQuoted*' -and $n.Extent.Text -match '`u\{') { & $add $n 'unicode escape `u{}' }
        # $PSDefaultParameterValues keys such as 'Invoke-RestMethod:SslProtocol'.
        if ($n.Value -match '^([\w-]+):(\w+)$') {
          $cmdName = if ($aliases.ContainsKey($Matches[1])) { $aliases[$Matches[1]] } else { $Matches[1] }
          if ($newParameters.ContainsKey($cmdName) -and $Matches[2] -in $newParameters[$cmdName] -and -not (Test-VersionGuarded $n)) {
            & $add $n ("$cmdName -" + $Matches[2])
          }
        }
      }
      'CommandAst' {
        $name = Get-CommandName $n
        if (-not $name) { break }
        if ($name -in $newCommands) { & $add $n "command $name" }
        if ($newParameters.ContainsKey($name)) {
          foreach ($p in $n.CommandElements) {
            if ($p -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
            foreach ($new in $newParameters[$name]) {
              $given = $p.ParameterName
              if (($given -eq $new -or ($given.Length -ge 4 -and $new.StartsWith($given, 'OrdinalIgnoreCase'))) -and
                  -not (Test-VersionGuarded $p)) { & $add $p "$name -$new" }
            }
          }
        }
        if ($name -in 'Invoke-RestMethod', 'Invoke-WebRequest' -and -not (Find-Parameter $n 'UseBasicParsing')) {
          & $add $n "$name without -UseBasicParsing (needs the IE engine in 5.1)"
        }
        if ($name -in $fileWriters) {
          $enc = Find-Parameter $n 'Encoding'
          if (-not $enc) {
            & $add $n "$name without -Encoding (ANSI or UTF-16 in 5.1)"
          } else {
            $i = [array]::IndexOf($n.CommandElements, $enc)
            $value = if ($enc.Argument) { $enc.Argument } elseif ($i + 1 -lt $n.CommandElements.Count) { $n.CommandElements[$i + 1] }
            if ($value -and ($value.Extent.Text.Trim("'`"") -in $newEncodings -or $value.Extent.Text -match '^\d+$')) {
              & $add $value ("$name -Encoding " + $value.Extent.Text)
            }
          }
        }
        if ($name -eq 'Start-Sleep') {
          $s = Find-Parameter $n 'Seconds'
          $i = if ($s) { [array]::IndexOf($n.CommandElements, $s) } else { -1 }
          if ($i -ge 0 -and $i + 1 -lt $n.CommandElements.Count -and $n.CommandElements[$i + 1].Extent.Text -match '^\d*\.\d+$') {
            & $add $s 'Start-Sleep -Seconds with a fraction (whole seconds in 5.1)'
          }
        }
      }
    }
  }
  $found
}

$cases = Get-Content -LiteralPath $In -Raw -Encoding utf8 | ConvertFrom-Json
$result = [System.Collections.Generic.List[object]]::new()
foreach ($c in $cases) {
  $text = if ($c.PSObject.Properties['path']) { [IO.File]::ReadAllText($c.path) } else { $c.text }
  foreach ($f in (Get-Findings $text)) {
    $result.Add([ordered]@{ name = $c.name; line = $f.line; construct = $f.construct })
    [Console]::Out.WriteLine("$($c.name):$($f.line): $($f.construct)")
  }
}
ConvertTo-Json -InputObject @($result) -Depth 4 | Set-Content -LiteralPath $Out -Encoding utf8
