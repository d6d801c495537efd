<#
.SYNOPSIS
    通过 Quillmarsh 中转站生成图片。

.DESCRIPTION
    设计要点：
    1. 纯 PowerShell 5.1（Windows 10/11 自带），不依赖 Python、Node.js 或任何安装。
    2. 密钥和接口地址直接读取 Codex 的配置（auth.json、config.toml），不需要设置环境变量；
       用户换了密钥，脚本自动跟随。
    3. 自动重试：上游生图渠道会间歇性地返回 429 或 5xx，隔十几秒重发通常就能成功。

.PARAMETER Prompt
    图片描述（必填）。

.PARAMETER Out
    保存路径，默认 image.png；没有扩展名时自动补上 .png。生成多张时依次加上 -1、-2 后缀。

.PARAMETER Size
    尺寸，宽x高，默认 2048x2048。

.PARAMETER Model
    生图模型，默认 gpt-image-2。

.PARAMETER N
    生成张数，默认 1。

.EXAMPLE
    powershell -NoProfile -ExecutionPolicy Bypass -File gen_image.ps1 -Prompt "一只橘猫" -Out "cat.png"
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)][string]$Prompt,
    [string]$Out = "image.png",
    [string]$Size = "2048x2048",
    [string]$Model = "gpt-image-2",
    [int]$N = 1
)

# 调用方（Codex 的智能体）按 UTF-8 读取本脚本的输出；中文 Windows 上 5.1 默认用 OEM 代码页（936），
# 用户名含中文时打印出的路径会变成乱码，智能体就找不到图片。改不了（没有控制台等）就维持原样。
try { [Console]::OutputEncoding = New-Object Text.UTF8Encoding($false) } catch {}

$ErrorActionPreference = 'Stop'
# Web 命令显示进度条时非常慢。
$ProgressPreference = 'SilentlyContinue'
# 部分 Windows 10 默认仍用 TLS 1.0，中转站会拒绝握手。
[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
if ($PSVersionTable.PSVersion.Major -ge 6) {
    # PowerShell 7 不看 ServicePointManager，协议要按每次调用指定。
    $PSDefaultParameterValues['Invoke-RestMethod:SslProtocol'] = 'Tls12'
    $PSDefaultParameterValues['Invoke-WebRequest:SslProtocol'] = 'Tls12'
}

$MaxRetry = 3
$RetryWait = @(10, 25, 45)
$TimeoutSec = 300
$TotalBudgetSec = 360

function Get-EnvValue([string]$Name) {
    $value = [Environment]::GetEnvironmentVariable($Name)
    if ([string]::IsNullOrEmpty($value)) { return $null }
    return $value
}

$TempDir = Get-EnvValue 'TEMP'
if (-not $TempDir) { $TempDir = [IO.Path]::GetTempPath() }
$LogPath = [IO.Path]::Combine($TempDir, 'quillmarsh-image.log')

$Clock = [Diagnostics.Stopwatch]::StartNew()
$Utf8 = New-Object Text.UTF8Encoding($false)
$NL = [Environment]::NewLine

function Write-Log([string]$Message) {
    try {
        $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [Globalization.CultureInfo]::InvariantCulture)
        [IO.File]::AppendAllText($LogPath, "[$stamp] $Message$NL", $Utf8)
    } catch {
        # 日志只是排查用的，写不进去也不能耽误出图。
    }
}

function Exit-WithError([string]$Message) {
    [Console]::Error.WriteLine($Message)
    exit 1
}

# 下面没有预料到的错误，也要给出能看懂的文字并以退出码 1 结束。
trap {
    Write-Log ('未预料的错误：' + $_.Exception.Message)
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

function Get-CodexHome {
    $codexHome = Get-EnvValue 'CODEX_HOME'
    if ($codexHome) { return $codexHome }
    $userHome = Get-EnvValue 'USERPROFILE'
    if (-not $userHome) { $userHome = [Environment]::GetFolderPath('UserProfile') }
    return [IO.Path]::Combine($userHome, '.codex')
}

function Read-ConfigText([string]$Path) {
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) {
        Exit-WithError "找不到 ${Path}，请先用配置工具完成 Codex 配置。"
    }
    $text = $null
    $failure = $null
    try {
        $text = [IO.File]::ReadAllText($Path, $Utf8)
    } catch {
        $failure = $_.Exception.Message
    }
    if ($null -ne $failure) { Exit-WithError ("读取 ${Path} 失败：" + $failure) }
    return $text
}

function Get-ApiKey {
    $key = Get-EnvValue 'OPENAI_API_KEY'
    if ($key) { return $key }
    $path = [IO.Path]::Combine((Get-CodexHome), 'auth.json')
    $text = Read-ConfigText $path
    $auth = $null
    $failure = $null
    try {
        $auth = $text | ConvertFrom-Json
    } catch {
        $failure = $_.Exception.Message
    }
    if ($null -ne $failure) { Exit-WithError ("读取 ${path} 失败：" + $failure) }
    $key = $null
    if ($auth -is [Management.Automation.PSCustomObject] -and $auth.PSObject.Properties['OPENAI_API_KEY']) {
        $key = [string]$auth.OPENAI_API_KEY
    }
    if ([string]::IsNullOrEmpty($key)) {
        Exit-WithError "${path} 里没有 OPENAI_API_KEY 字段，请重新运行配置工具。"
    }
    return $key
}

# Windows PowerShell 没有 TOML 解析器，config.toml 用正则逐行匹配。
function Get-BaseUrl {
    $url = Get-EnvValue 'OPENAI_BASE_URL'
    if ($url) { return $url.TrimEnd('/') }
    $path = [IO.Path]::Combine((Get-CodexHome), 'config.toml')
    $text = Read-ConfigText $path
    $options = [Text.RegularExpressions.RegexOptions]'IgnoreCase, Multiline'
    $baseUrlLine = New-Object Text.RegularExpressions.Regex('^\s*base_url\s*=\s*"([^"]+)"', $options)

    $provider = [regex]::Match($text, '^\s*model_provider\s*=\s*"([^"]+)"', $options)
    if ($provider.Success) {
        $header = '^[ \t]*\[model_providers\.' + [regex]::Escape($provider.Groups[1].Value) + '\][ \t]*\r?$'
        $table = [regex]::Match($text, $header, $options)
        if ($table.Success) {
            $bodyStart = $table.Index + $table.Length
            $next = [regex]::Match($text.Substring($bodyStart), '^[ \t]*\[', $options)
            $bodyLength = if ($next.Success) { $next.Index } else { $text.Length - $bodyStart }
            $inTable = $baseUrlLine.Match($text.Substring($bodyStart, $bodyLength))
            if ($inTable.Success) { return $inTable.Groups[1].Value.TrimEnd('/') }
        }
    }
    $anywhere = $baseUrlLine.Match($text)
    if ($anywhere.Success) { return $anywhere.Groups[1].Value.TrimEnd('/') }
    Exit-WithError "${path} 里没有找到 base_url，请重新运行配置工具。"
}

# 代理地址里可能带用户名和密码，日志里都不留。
function Hide-Credentials([string]$Address) {
    return ($Address -replace '^([a-z][a-z0-9+.-]*://)[^/@]*@', '$1***@')
}

function Get-ProxyText([string]$Name) {
    $value = Get-EnvValue $Name
    if (-not $value) { return '(无)' }
    return (Hide-Credentials $value)
}

function Get-SystemProxyText([string]$Url) {
    try {
        $target = [Uri]$Url
        $proxy = [Net.WebRequest]::GetSystemWebProxy().GetProxy($target)
        if ($null -eq $proxy -or $proxy.AbsoluteUri.TrimEnd('/') -eq $target.AbsoluteUri.TrimEnd('/')) {
            return '(直连)'
        }
        return (Hide-Credentials $proxy.AbsoluteUri)
    } catch {
        return '(取不到)'
    }
}

function Get-ExceptionChain($Exception) {
    $parts = @()
    $current = $Exception
    while ($null -ne $current -and $parts.Count -lt 5) {
        $parts += ($current.GetType().FullName + ': ' + $current.Message)
        $current = $current.InnerException
    }
    return ($parts -join ' <- ')
}

# Windows PowerShell 抛出的是带 HttpWebResponse 的 WebException，PowerShell 7 是带
# HttpResponseMessage 的 HttpResponseException，两者都有 Response.StatusCode。
function Get-ErrorResponse($ErrorRecord) {
    $exception = $ErrorRecord.Exception
    if ($null -ne $exception -and $exception.PSObject.Properties['Response']) { return $exception.Response }
    return $null
}

function Read-ErrorBody($ErrorRecord) {
    $body = ''
    # 两种 PowerShell 都会把响应体缓存在错误记录里；到这里响应流通常已经被读完了。
    if ($null -ne $ErrorRecord.ErrorDetails -and $ErrorRecord.ErrorDetails.Message) {
        $body = $ErrorRecord.ErrorDetails.Message
    } else {
        try {
            $response = Get-ErrorResponse $ErrorRecord
            if ($response -is [Net.WebResponse]) {
                $stream = $response.GetResponseStream()
                if ($stream.CanSeek) { $stream.Position = 0 }
                $reader = New-Object IO.StreamReader($stream, $Utf8)
                $body = $reader.ReadToEnd()
                $reader.Dispose()
            } elseif ($null -ne $response -and $null -ne $response.Content) {
                $body = $response.Content.ReadAsStringAsync().GetAwaiter().GetResult()
            }
        } catch {
            $body = ''
        }
    }
    if ([string]::IsNullOrEmpty($body)) { return '' }
    try {
        $parsed = $body | ConvertFrom-Json
        if ($parsed -is [Management.Automation.PSCustomObject] -and
            $parsed.PSObject.Properties['error'] -and
            $parsed.error -is [Management.Automation.PSCustomObject] -and
            $parsed.error.PSObject.Properties['message'] -and
            -not [string]::IsNullOrEmpty([string]$parsed.error.message)) {
            return [string]$parsed.error.message
        }
    } catch {
        # 不是 JSON：响应体本身就是详情。
    }
    if ($body.Length -gt 400) { $body = $body.Substring(0, 400) }
    return $body
}

function Invoke-ImageApi([string]$Url, [string]$Key, [byte[]]$Body) {
    $headers = @{ Authorization = "Bearer $Key" }
    $last = ''
    for ($attempt = 1; $attempt -le $MaxRetry + 1; $attempt++) {
        $watch = [Diagnostics.Stopwatch]::StartNew()
        $failed = $null
        try {
            $answer = Invoke-RestMethod -Uri $Url -Method Post -Headers $headers `
                -ContentType 'application/json; charset=utf-8' -Body $Body -TimeoutSec $TimeoutSec -UseBasicParsing
            Write-Log ('第 {0} 次请求成功，耗时 {1:N1}s' -f $attempt, $watch.Elapsed.TotalSeconds)
            return , $answer
        } catch {
            $failed = $_
        }
        $seconds = $watch.Elapsed.TotalSeconds

        $status = 0
        $response = Get-ErrorResponse $failed
        if ($null -ne $response) {
            try { $status = [int]$response.StatusCode } catch { $status = 0 }
            $detail = Read-ErrorBody $failed
        } else {
            $detail = $failed.Exception.Message
        }
        Write-Log ('第 {0} 次失败，耗时 {1:N1}s，HTTP={2}，异常链：{3}' -f $attempt, $seconds, $status, (Get-ExceptionChain $failed.Exception))

        switch ($status) {
            401 { Exit-WithError ('鉴权失败（401）：密钥可能已失效，请在个人中心重新获取。' + $NL + $detail) }
            404 { Exit-WithError ('接口不存在（404）：该中转站可能未开通生图渠道。' + $NL + $detail) }
            400 { Exit-WithError ('请求参数被拒绝（400）：' + $detail) }
            402 { Exit-WithError ('额度不足，请充值后再试。' + $NL + $detail) }
            403 { Exit-WithError ('额度不足或无权限，请检查账户余额。' + $NL + $detail) }
        }
        if ($detail -match '额度|quota|insufficient') {
            Exit-WithError ('额度不足，请充值后再试。' + $NL + $detail)
        }
        if ($detail -match 'No available channel|无可用渠道|model_not_found') {
            Exit-WithError ('该模型当前无可用渠道（可能是模型名写错，或渠道被禁用）。' + $NL + $detail)
        }
        if ($status -ne 0) { $last = "HTTP ${status}：${detail}" } else { $last = $detail }

        if ($attempt -le $MaxRetry) {
            $wait = $RetryWait[$attempt - 1]
            $elapsed = $Clock.Elapsed.TotalSeconds
            if ($elapsed + $wait + 30 -gt $TotalBudgetSec) {
                Write-Log ('已用 {0:N0}s，超出总预算 {1}s，不再重试' -f $elapsed, $TotalBudgetSec)
                [Console]::Error.WriteLine('已重试 ' + $attempt + ' 次、累计 ' + [Math]::Round($elapsed) + ' 秒，超出时间预算，停止重试。')
                break
            }
            [Console]::Error.WriteLine(('[{0}/{1}] {2}，{3} 秒后重试…' -f $attempt, $MaxRetry, $last, $wait))
            Start-Sleep -Seconds $wait
        }
    }
    Write-Log ('全部重试失败，放弃。最后一次：' + $last)
    Exit-WithError ("重试 $MaxRetry 次后仍失败：${last}" + $NL + "详细诊断已写入 $LogPath ，排查时请查看该文件。")
}

function Save-Image($Item, [string]$Target) {
    $dir = [IO.Path]::GetDirectoryName($Target)
    if ($dir -and -not [IO.Directory]::Exists($dir)) { [void][IO.Directory]::CreateDirectory($dir) }
    if ($Item.PSObject.Properties['b64_json'] -and $Item.b64_json) {
        [IO.File]::WriteAllBytes($Target, [Convert]::FromBase64String([string]$Item.b64_json))
    } elseif ($Item.PSObject.Properties['url'] -and $Item.url) {
        $failure = $null
        try {
            # 图片地址不是中转站，不能把 Authorization 头带过去。
            $download = Invoke-WebRequest -Uri ([string]$Item.url) -TimeoutSec $TimeoutSec -UseBasicParsing
            [IO.File]::WriteAllBytes($Target, $download.RawContentStream.ToArray())
        } catch {
            $failure = $_.Exception.Message
        }
        if ($null -ne $failure) { Exit-WithError ('下载图片失败：' + $failure) }
    } else {
        Exit-WithError '接口返回里既没有 url 也没有 b64_json，无法保存图片。'
    }
    return [IO.Path]::GetFullPath($Target)
}

$ApiKey = Get-ApiKey
$BaseUrl = Get-BaseUrl

Write-Log ('=' * 60)
Write-Log ('启动  base={0}  model={1}  size={2}  n={3}  prompt长度={4}' -f $BaseUrl, $Model, $Size, $N, $Prompt.Length)
Write-Log ('环境  PSVersion={0}  HTTP_PROXY={1}  HTTPS_PROXY={2}  系统代理={3}' -f `
    $PSVersionTable.PSVersion, (Get-ProxyText 'HTTP_PROXY'), (Get-ProxyText 'HTTPS_PROXY'), (Get-SystemProxyText $BaseUrl))

# 不发 response_format：这一系列生图模型会拒绝它，返回 b64_json 还是 url 由渠道决定。
$payload = [ordered]@{ model = $Model; prompt = $Prompt; n = $N; size = $Size } | ConvertTo-Json -Compress
# 按 UTF-8 字节发送：直接传字符串会按别的编码发出，中文提示词就乱了。
$answer = Invoke-ImageApi ($BaseUrl + '/images/generations') $ApiKey $Utf8.GetBytes($payload)

$items = @()
if ($null -ne $answer -and $answer -is [Management.Automation.PSCustomObject] -and
    $answer.PSObject.Properties['data'] -and $null -ne $answer.data) {
    $items = @($answer.data)
}
if ($items.Count -eq 0) {
    Exit-WithError ('接口没有返回图片数据：' + (ConvertTo-Json -InputObject $answer -Compress -Depth 4))
}

if (-not [IO.Path]::HasExtension($Out)) { $Out = $Out + '.png' }
# 相对路径按 PowerShell 的当前位置解析，它不一定是进程的当前目录。
$OutPath = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Out)
for ($i = 0; $i -lt $items.Count; $i++) {
    if ($items.Count -eq 1) {
        $target = $OutPath
    } else {
        $name = [IO.Path]::GetFileNameWithoutExtension($OutPath) + '-' + ($i + 1) + [IO.Path]::GetExtension($OutPath)
        $target = [IO.Path]::Combine([IO.Path]::GetDirectoryName($OutPath), $name)
    }
    $saved = Save-Image $items[$i] $target
    Write-Log ('已保存 {0}（{1:N0} 字节）' -f $saved, (New-Object IO.FileInfo($saved)).Length)
    Write-Output $saved
}
exit 0
