// The recorder's own application: the job and the direct image update stop it before
// they fetch or write, and only once per run.
#pragma once

// Stops the recorder's application ("killall daemon core") and remembers it did.
void UPDATE_StopApp();
bool COM_IsAppStopped();
