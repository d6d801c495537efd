"""What the wizard must show, log and send, written out independently of the program's code."""
import base64

API_BASE = "https://localhost:18443/v1"
DASHBOARD = "https://localhost:18443/tools/dashboard.html"
PACKAGE_URL_PATH = "/tools/install/codex/Windows/ChatGPT-x64.msix"
FAMILY = "OpenAI.Codex_2p2nqsd0c76g0"
DEFAULT_SID = "S-1-5-21-1004336348-1177238915-682003330-1001"  # the simulated account query's answer

# ---- dialogs: (title, text, buttons, icon)
APP_RUNNING = ("Tarnwell", "检测到 ChatGPT 正在运行。\n\n请完全关闭 ChatGPT（包括右下角系统托盘），\n关闭后点击「已关闭，继续」。",
               ["已关闭，继续", "取消"], "warning")
WELCOME = ("Tarnwell", "Tarnwell\n\n本程序将自动完成 ChatGPT 的接入配置：\n\n  \u2022 无需 OpenAI 账号即可使用\n  \u2022 支持首次安装和已有账号用户\n"
           "  \u2022 支持从其他中转站切换过来\n\n准备好后点击「开始配置」。", ["开始配置", "取消"], "information")
FINISHED = ("配置完成", "\u2713  ChatGPT 已安装并配置完成！\n\nChatGPT 已自动打开，可直接开始使用。\n如果没有看到窗口，双击桌面上的「ChatGPT」图标，\n"
            "或在开始菜单找到 ChatGPT 点击即可。\n\n无需 OpenAI 账号即可使用。", ["完成"], "information")
DASHBOARD_OFFER = ("获取 API Key", "需要 API Key 才能继续。\n\n请点击「打开个人主页」，在「令牌」页面新建密钥，\n复制后回到此处继续输入。",
                   ["打开个人主页", "已有密钥，直接输入"], "information")
KEY_ENTRY_TITLE = "输入 API Key"
KEY_ENTRY_PROMPT = "请将 API Key 粘贴到下方：\n（以 qm- 开头，可在个人主页的「令牌」页面新建并复制）"
SECOND_INSTANCE = ("Tarnwell", "配置工具已经在运行中，请先完成或关闭已打开的那个窗口。", ["OK"], "information")
ADMIN_WARNING = ("检测到当前登录的是系统内置 Administrator 账户。\n\nWindows 限制该账户运行应用商店格式（MSIX）应用，\n"
                 "ChatGPT 安装后很可能无法打开（双击图标会跳到浏览器）。\n\n建议：新建一个普通用户账户，登录后再运行本工具。")
FIREWALL_ERROR = ("这台电脑的「Windows 防火墙」服务（mpssvc）被禁用且无法启动，Windows 规定必须有它才能安装应用商店格式（MSIX）的程序。\n\n"
                  "网吧和精简版系统常见此问题，且往往被管理软件锁定、重启后还原，本机无法修复。\n\n"
                  "请换一台正常的个人电脑安装，或先手动开启「Windows Defender Firewall」服务后重新运行本工具。")

# ---- files
CONFIG_TOML = ('model_provider = "quillmarsh"\nmodel = "gpt-5.6-terra"\ncli_auth_credentials_store = "file"\n\n'
               '[model_providers.quillmarsh]\nname = "Custom"\nbase_url = "' + API_BASE + '"\n'
               'wire_api = "responses"\nrequires_openai_auth = true\n')


def auth_json(key):
    return '{\n  "auth_mode": "apikey",\n  "OPENAI_API_KEY": "' + key + '"\n}'


# ---- PowerShell command texts
FAMILY_QUERY = "(Get-AppxPackage -Name '*OpenAI.Codex*' | Select-Object -First 1).PackageFamilyName"
ACCOUNT_QUERY = "[Security.Principal.WindowsIdentity]::GetCurrent().User.Value"
UAC_QUERY = ("(Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System' "
             "-ErrorAction SilentlyContinue).EnableLUA")
SERVICE_QUERY = "(Get-Service -Name mpssvc -ErrorAction SilentlyContinue).Status"
# The app's processes are those run from its package's folder, for the running query and the stop alike.
APP_PROCESSES = "\n" + "\n".join([
    "$roots = @(Get-AppxPackage -Name '*OpenAI.Codex*' -ErrorAction SilentlyContinue | ForEach-Object { "
    "$_.InstallLocation } | Where-Object { $_ } | ForEach-Object { $_.TrimEnd('\\') + '\\' })",
    "function Get-AppProcess {",
    "    if ($roots.Count -eq 0) { return }",
    "    Get-Process -ErrorAction SilentlyContinue | Where-Object {",
    "        $path = $null",
    "        try { $path = $_.Path } catch {}",
    "        $path -and @($roots | Where-Object { $path.StartsWith($_, [StringComparison]::OrdinalIgnoreCase) }).Count -gt 0",
    "    }",
    "}"])
RUNNING_QUERY = APP_PROCESSES + "\n@(Get-AppProcess).Count"
STOP_SCRIPT = APP_PROCESSES + "\n" + "\n".join([
    "Get-AppProcess | Stop-Process -Force -ErrorAction SilentlyContinue",
    "$deadline = (Get-Date).AddSeconds(20)",
    "while ((Get-Date) -lt $deadline) {",
    "    if (-not (Get-AppProcess)) { break }",
    "    Start-Sleep -Milliseconds 500",
    "}",
    "exit 0"])
APP_VOLUME_QUERY = "(Get-AppxDefaultVolume -ErrorAction SilentlyContinue).PackageStorePath"
REPAIR_SCRIPT = "\n".join([
    "$ErrorActionPreference = 'SilentlyContinue'",
    "foreach ($s in 'BFE','mpssvc') {",
    "  sc.exe config $s start= auto | Out-Null",
    '  Set-ItemProperty -Path ("HKLM:\\SYSTEM\\CurrentControlSet\\Services\\" + $s) -Name Start -Value 2 -Force',
    "  Start-Service -Name $s",
    "}"])
REPAIR_ENCODED = base64.b64encode(REPAIR_SCRIPT.encode("utf-16-le")).decode()


def ps_quote(value):
    """Inside a single-quoted PowerShell string every kind of single quote is doubled."""
    for q in ("'", "\u2018", "\u2019", "\u201a", "\u201b"):
        value = value.replace(q, q + q)
    return value


def install_command(path):
    return ("try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}; Add-AppxPackage -Path '"
            + ps_quote(path) + "'")


def shortcut_script(icon_path):
    return ("\n$aumid = '" + FAMILY + "!App'\n"
            "$shell = New-Object -ComObject WScript.Shell\n"
            "$desktop = [System.Environment]::GetFolderPath('Desktop')\n"
            '$shortcut = $shell.CreateShortcut("$desktop\\ChatGPT.lnk")\n'
            "$shortcut.TargetPath = 'explorer.exe'\n"
            '$shortcut.Arguments = "shell:AppsFolder\\$aumid"\n'
            "$shortcut.IconLocation = '" + ps_quote(icon_path) + ", 0'\n"
            "$shortcut.Save()\n")


# What the task script prints before the principal of a shared task of earlier versions it leaves.
LEGACY_TASK_LEFT = "旧的共用清理计划任务不能确认属于当前用户，已保留："


def cleanup_task_script(program_path, family=FAMILY):
    legacy = "'Quillmarsh-CodexShortcutCleanup'"
    return "\n" + "".join(line + "\n" for line in [
        "try{[Console]::OutputEncoding=[System.Text.Encoding]::UTF8}catch{}",
        "$sid = [Security.Principal.WindowsIdentity]::GetCurrent().User.Value",
        "$taskName = 'Quillmarsh-CodexShortcutCleanup-' + $sid",
        "$action = New-ScheduledTaskAction -Execute '\"" + ps_quote(program_path) + "\"' -Argument '" + family + "'",
        "$trigger = New-ScheduledTaskTrigger -AtLogOn -User $sid",
        "$principal = New-ScheduledTaskPrincipal -UserId $sid -LogonType Interactive -RunLevel Limited",
        "$settings = New-ScheduledTaskSettingsSet -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries "
        "-ExecutionTimeLimit (New-TimeSpan -Minutes 1)",
        "Register-ScheduledTask -TaskName $taskName -Action $action -Trigger $trigger -Principal $principal "
        "-Settings $settings -Force -ErrorAction Stop | Out-Null",
        "$old = Get-ScheduledTask -TaskPath '\\' -TaskName " + legacy + " -ErrorAction SilentlyContinue",
        "if ($old) {",
        "    $owners = @()",
        "    try { $owners = @(([xml](Export-ScheduledTask -TaskPath '\\' -TaskName " + legacy +
        " -ErrorAction Stop)).Task.Principals.Principal | ForEach-Object { $_.UserId }) } catch {}",
        "    if ($owners.Count -eq 1 -and $owners[0] -is [string] -and $owners[0] -eq $sid) {",
        "        Unregister-ScheduledTask -TaskPath '\\' -TaskName " + legacy + " -Confirm:$false",
        "    } else {",
        "        '" + LEGACY_TASK_LEFT + "' + ($owners -join ', ')",
        "    }",
        "}"])


def commands_fresh_install(package_path, icon_path, program_path, dashboard=True, downloaded=True):
    """(tool, text-or-argument) of every outside program a fresh installation starts, in order."""
    ps = lambda t: ("powershell", t)
    out = [ps(FAMILY_QUERY), ps(ACCOUNT_QUERY), ps(UAC_QUERY)]
    if dashboard:
        out.append(("rundll32", DASHBOARD))
    out.append(ps(SERVICE_QUERY))
    if downloaded:  # the room check asks where Windows installs apps
        out.append(ps(APP_VOLUME_QUERY))
    out += [ps(install_command(package_path)),
            ps(STOP_SCRIPT), ps(FAMILY_QUERY), ("explorer", "shell:AppsFolder\\" + FAMILY + "!App"), ps(STOP_SCRIPT)]
    out += commands_tail(icon_path, program_path)
    return out


def commands_tail(icon_path, program_path):
    ps = lambda t: ("powershell", t)
    return [ps(FAMILY_QUERY), ps(shortcut_script(icon_path)), ps(cleanup_task_script(program_path)),
            ps(STOP_SCRIPT), ps(FAMILY_QUERY), ("explorer", "shell:AppsFolder\\" + FAMILY + "!App")]


# The configuration written into the home it names, and the wizard's copy and its entry in
# Settings > Apps with it.
def config_written(win_home):
    return ["Codex 主目录：" + win_home + "\\.codex", "配置文件写入完成", "已登记到「设置 → 应用」"]


def log_path_line(win_home):
    """The last line of every error box after the key stage."""
    return "\n\n诊断日志（联系客服时请附上）：" + win_home + "\\AppData\\Local\\Temp\\tarnwell-debug.log"


UNREADABLE_MANIFEST = "安装包清单无法读取，交给安装程序检查：zip: not a valid zip file"


def log_fresh_install(win_home, package_path, profile_dir, local=False):
    lines = ["程序启动", "检测 Codex 是否已安装", "isCodexInstalled: 查询开始", "isCodexInstalled: 查询结束，err=<nil>",
             "Codex 未安装，下载安装将在配置完成后进行", "进入欢迎界面", "进入获取 API Key 界面",
             "API Key 验证通过，开始写入配置文件", *config_written(win_home), "检查 MSIX 安装环境（防火墙服务）", "安装环境检查通过"]
    # The stand-in packages are not MSIX archives: the manifest check leaves them to the installer.
    if local:
        lines += ["发现本地安装包，跳过下载：" + package_path, UNREADABLE_MANIFEST, "安装完成"]
    else:
        lines += ["本地未发现安装包，开始下载 msix", "下载完成，开始安装 msix", UNREADABLE_MANIFEST, "安装完成",
                  "开始删除下载的安装包", "安装包已删除"]
    lines += ["首次启动 Codex 以生成 profile", "profile 位置：" + profile_dir, "profile 已生成", "开始注入中文模板",
              "中文模板注入完成并已校验"]
    return lines + log_tail()


def log_tail():
    return ["开始创建桌面快捷方式", "createDesktopShortcut: 查询 PackageFamilyName",
            "createDesktopShortcut: 查询完成，pfn=" + FAMILY, "createDesktopShortcut: 开始写快捷方式",
            "createDesktopShortcut: 写快捷方式结束，err=<nil>", "createDesktopShortcut: 开始注册清理计划任务",
            "createDesktopShortcut: 计划任务注册结束", "桌面快捷方式创建完成", "启动 Codex 供用户使用", "准备显示配置完成提示"]
