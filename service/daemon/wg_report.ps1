# Diagnostics for support files, run by the service when the pages export the logs: the
# WireGuard tunnel services, the network adapters, their IPv4 metrics and the default routes.
Write-Output "WireGuard tunnel services:"
Get-Service -Name 'WireGuardTunnel$*' -ErrorAction SilentlyContinue | Select-Object -ExpandProperty Name
Write-Output "Network adapters:"
Get-Netadapter | Select-Object IfIndex, Status, MacAddress, LinkSpeed
Write-Output "IPv4 interfaces:"
Get-NetIPInterface -ConnectionState connected -AddressFamily IPv4 | Select-Object IfIndex, InterfaceMetric
Write-Output "Default routes:"
route print 0.0.0.0
