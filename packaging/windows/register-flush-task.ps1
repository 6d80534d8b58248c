<#
.SYNOPSIS
    Registers a scheduled task that runs "Trelvo.exe --flush" every few minutes, so that the
    notifications kept in the outbox go out soon after the gateway takes them again.

.DESCRIPTION
    The task runs as the account that sends the notifications (the outbox belongs to it), whether
    that account is logged on or not, without storing its password. Run this script in the
    account the notifying jobs use, from an elevated PowerShell (registering a task that runs
    while the account is logged off needs administrator rights). Windows 8 / Server 2012 and
    later; on Windows 7, use schtasks as the README shows.

.EXAMPLE
    powershell -ExecutionPolicy Bypass -File C:\Trelvo\register-flush-task.ps1
.EXAMPLE
    .\register-flush-task.ps1 -Minutes 10 -User 'SYSTEM'
.EXAMPLE
    .\register-flush-task.ps1 -Unregister
#>
param(
    # Trelvo.exe to run; by default the one beside this script.
    [string]$TrelvoExe = (Join-Path $PSScriptRoot 'Trelvo.exe'),
    # Minutes between two flushes.
    [ValidateRange(1, 1440)][int]$Minutes = 5,
    # The account that runs it: by default the one running this script; SYSTEM for the
    # local system account (then trelvo.ini and the outbox must be SYSTEM's).
    [string]$User = [Security.Principal.WindowsIdentity]::GetCurrent().Name,
    [string]$TaskName = 'Trelvo flush',
    # Removes the task instead.
    [switch]$Unregister
)

$ErrorActionPreference = 'Stop'

if ($Unregister) {
    Unregister-ScheduledTask -TaskName $TaskName -Confirm:$false
    Write-Output "Removed the scheduled task '$TaskName'."
    return
}

if (-not (Test-Path -LiteralPath $TrelvoExe -PathType Leaf)) {
    throw "Trelvo.exe was not found at '$TrelvoExe'; name it with -TrelvoExe C:\Trelvo\Trelvo.exe"
}
$exe = (Resolve-Path -LiteralPath $TrelvoExe).Path

$action = New-ScheduledTaskAction -Execute $exe -Argument '--flush' -WorkingDirectory (Split-Path -Parent $exe)
# Every $Minutes minutes from one minute from now, with no end.
$trigger = New-ScheduledTaskTrigger -Once -At (Get-Date).AddMinutes(1) `
    -RepetitionInterval (New-TimeSpan -Minutes $Minutes)
# A flush ends within its deadline; one still running when the next is due is left alone, and
# a run missed while the computer was off starts when it is on again.
$settings = New-ScheduledTaskSettingsSet -MultipleInstances IgnoreNew -StartWhenAvailable `
    -ExecutionTimeLimit (New-TimeSpan -Minutes 5) -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries
if ($User -in @('SYSTEM', 'NT AUTHORITY\SYSTEM')) {
    $principal = New-ScheduledTaskPrincipal -UserId 'NT AUTHORITY\SYSTEM' -LogonType ServiceAccount
} else {
    # S4U: runs whether the account is logged on or not, and no password is stored.
    $principal = New-ScheduledTaskPrincipal -UserId $User -LogonType S4U -RunLevel Limited
}

Register-ScheduledTask -TaskName $TaskName -Action $action -Trigger $trigger -Settings $settings `
    -Principal $principal -Force `
    -Description 'Delivers the notifications waiting in Trelvo''s outbox (Trelvo.exe --flush).' | Out-Null
Write-Output "Registered '$TaskName': $exe --flush every $Minutes minutes as $($principal.UserId)."
Write-Output "Its last result: Get-ScheduledTaskInfo -TaskName '$TaskName' (LastTaskResult is the exit status)."
