#include "renderer/grid/Cinematic.h"

#include "renderer/system/RenderStandIns.h"

void kaCinematic::InitCinematic() {
	R_StandInReached("kaCinematic::InitCinematic");
}

void kaCinematic::ShutdownCinematic() {
	R_StandInReached("kaCinematic::ShutdownCinematic");
}
