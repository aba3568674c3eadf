// The recorder's own application: the job and the direct image update stop it before
// they fetch or write, and only once per run.
#pragma once

// Stops the recorder's application ("killall daemon core") and remembers it did.
void UPDATE_StopApp();
bool COM_IsAppStopped();
// Notes that the run changes the device while the application still runs (the boot
// environment reseal comes before the stop).
void COM_NoteDeviceChange();
// Whether this run stopped the application or changed the device at all: before that,
// nothing of the recorder was touched.
bool COM_DeviceTouched();
