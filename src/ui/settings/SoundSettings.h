#pragma once

#include <cstdint>

// The audio settings' hooks into the sound hardware. The audio settings change is not built here:
// nothing blocks a restart, no update is bracketed, and every native operation is current.
struct SoundSettingsSourceReceipt {
	uint64_t sourceSerial = 0;
	uint32_t source = 0;
	uint32_t directFilter = 0;
	uint32_t sendFilter = 0;
	uint32_t slot = 0;
};

inline bool SoundSettings_BlockAutomaticRestart() {
	return false;
}
inline void SoundSettings_DeviceInitialized() {}
inline void SoundSettings_DeviceDestroyed() {}
inline void SoundSettings_DeviceEvent() {}
// The serial a newly generated source carries; 0 while no settings change tracks sources.
inline uint64_t SoundSettings_SourceCreated() {
	return 0;
}
inline bool SoundSettings_NormalUpdateBegin() {
	return false;
}
inline void SoundSettings_NormalUpdateEnd(bool) {}
inline bool SoundSettings_NativeOperationCurrent() {
	return true;
}
