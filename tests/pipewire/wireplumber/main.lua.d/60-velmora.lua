-- The tests' only sink is their null sink: the machine's own sound cards and cameras are
-- left alone.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
