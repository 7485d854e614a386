# A Windows store's backup folder against what the backup needs: at least MinFreeMb, raised to the
# size of the newest earlier backup of this database there. Reads only; the role stops the store
# when the space is short.
param(
    [Parameter(Mandatory = $true)][string]$Folder,
    [Parameter(Mandatory = $true)][string]$Database,
    [Parameter(Mandatory = $true)][long]$MinFreeMb
)
$ErrorActionPreference = 'Stop'
$Ansible.Changed = $false
$need = $MinFreeMb * 1MB
# Backups are named <database>_<yyyymmdd_hhmmss>.dat: the names order them.
$pattern = '^' + [regex]::Escape($Database) + '_[0-9]{8}_[0-9]{6}\.dat$'
$newest = Get-ChildItem -LiteralPath $Folder -File |
    Where-Object { $_.Name -match $pattern } |
    Sort-Object -Property Name |
    Select-Object -Last 1
if ($newest -and $newest.Length -gt $need) {
    $need = $newest.Length
}
# Any folder (a drive, a mounted volume, a share), as much as this account may use of it.
Add-Type -Namespace Vorneljxcsj -Name Disk -MemberDefinition @'
[DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
public static extern bool GetDiskFreeSpaceEx(string directory, out ulong available, out ulong total, out ulong free);
'@
$available = [uint64]0
$total = [uint64]0
$free = [uint64]0
if (-not [Vorneljxcsj.Disk]::GetDiskFreeSpaceEx($Folder, [ref]$available, [ref]$total, [ref]$free)) {
    $code = [Runtime.InteropServices.Marshal]::GetLastWin32Error()
    throw ([ComponentModel.Win32Exception]$code).Message
}
$Ansible.Result = @{
    free_mb = [math]::Floor($available / 1MB)
    need_mb = [math]::Ceiling($need / 1MB)
}
