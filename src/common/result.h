// Results that travel unchanged from an operation to the job status and the exit status.
#pragma once

inline constexpr int COM_OK = 0;
inline constexpr int COM_ERR = -1;
inline constexpr int COM_ERR_NOT_NEWER = -2;      // not newer, or installed version unreadable
inline constexpr int COM_ERR_BOARD = -3;          // board not in the compatibility list
inline constexpr int COM_ERR_CHECKSUM = -4;       // package checksum wrong
inline constexpr int COM_ERR_WATCH_TIMEOUT = -5;  // no progress for 600 seconds
