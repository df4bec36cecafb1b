#include "renderer/grid/Cinematic.h"

#include "lib/strings/Str.h"

#include "renderer/system/standins/RenderStandIns.h"

cinData_t kaCinematic::standInFrame;
int kaCinematic::standInLengthMsec = 0;

void kaCinematic::InitCinematic() {
	R_StandInReached("kaCinematic::InitCinematic");
}

void kaCinematic::ShutdownCinematic() {
	R_StandInReached("kaCinematic::ShutdownCinematic");
}

kaCinematic *kaCinematic::Alloc() {
	return new kaCinematic;
}

bool kaCinematic::InitFromFile(const char *, bool) {
	R_StandInReached("kaCinematic::InitFromFile");
	return standInFrame.image != nullptr;
}

cinData_t kaCinematic::ImageForTime(int) {
	return standInFrame;
}

int kaCinematic::AnimationLength() {
	return standInLengthMsec;
}

bool kaSndWindow::InitFromFile(const char *name, bool) {
	kaStr lowered = name != nullptr ? name : "";
	lowered.ToLower();
	showWaveform = lowered == "waveform";
	return true;
}

cinData_t kaSndWindow::ImageForTime(int) {
	return cinData_t{};
}
