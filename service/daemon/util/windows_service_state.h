// The state of a Windows service as the service control manager reports it.
#pragma once

#include <string>

namespace tv::util {

using WindowsServiceState = std::string;

inline const WindowsServiceState kServiceRunning = "RUNNING";
inline const WindowsServiceState kServiceStopped = "STOPPED";
inline const WindowsServiceState kServiceStartPending = "START_PENDING";
inline const WindowsServiceState kServiceStopPending = "STOP_PENDING";
// The service does not exist.
inline const WindowsServiceState kServiceNotFound = "NOT_FOUND";
// The state cannot be read or is none of the others.
inline const WindowsServiceState kServiceUnknown = "UNKNOWN";

}  // namespace tv::util
