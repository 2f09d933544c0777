-- Nor are the machine's Bluetooth devices used.
bluez_monitor.enabled = false
