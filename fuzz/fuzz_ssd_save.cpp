// The space shooter's save record: the input's bytes (after its first, which asks for the "VLSD"
// marker and version in front) follow a fixed window base record and are read onto a freshly parsed
// window, which then draws 120 frames beside a second space-shooter window. The pools are shared by
// the process: once both windows are gone every slot must be free again, whatever the record held.

#include <cstddef>
#include <cstdint>

#include "MinigameFuzz.h"
#include "ui/widgets/minigames/GameSSDWindow.h"

namespace {

const char *const SSD_BODY =
	"gameSSDDef game { rect 0, 0, 640, 480 levelcount 2 weaponCount 2 "
	"levelData01 \"50 2\" asteroidData01 \"300 400 100 160 0.1 0.4 200 600 2 10 25\" "
	"astronautData01 \"200 300 0.1 0.2 1500 2500 1 100 -50\" powerupData01 \"200 300 0.1 0.2 1000 2000\" "
	"levelData02 \"80 3\" asteroidData02 \"400 500 90 140 0.2 0.5 150 400 3 10 30\" "
	"astronautData02 \"250 350 0.1 0.2 1200 2000 1 150 -75\" powerupData02 \"250 350 0.1 0.2 900 1800\" "
	"weaponData01 \"2000 1 48\" weaponData02 \"4000 3 96\" beginLevel 1 }";

int FreeSlots() {
	int n = 0;
	for (const SSDAsteroid &e : SSDAsteroid::asteroidPool) n += e.inUse ? 0 : 1;
	for (const SSDAstronaut &e : SSDAstronaut::astronautPool) n += e.inUse ? 0 : 1;
	for (const SSDExplosion &e : SSDExplosion::explosionPool) n += e.inUse ? 0 : 1;
	for (const SSDPoints &e : SSDPoints::pointsPool) n += e.inUse ? 0 : 1;
	for (const SSDProjectile &e : SSDProjectile::projectilePool) n += e.inUse ? 0 : 1;
	for (const SSDPowerup &e : SSDPowerup::powerupPool) n += e.inUse ? 0 : 1;
	return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	static const std::string base = [] {
		kaUserInterfaceLocal first(false);
		return MinigameBaseRecord(MinigameParse(first, SSD_BODY));
	}();
	{
		kaUserInterfaceLocal gui(false);
		kaUserInterfaceLocal other(false);
		kaWindow *w = MinigameParse(gui, SSD_BODY);
		Check(dynamic_cast<kaGameSSDWindow *>(w) != nullptr);
		kaWindow *second = MinigameParse(other, SSD_BODY);
		MinigameFrames(other, second, 30);
		const bool whole = MinigameRestore(w, base, "VLSD", 0, data, size);
		for (int i = 0; i < 120; i++) {
			MinigameFrames(gui, w, 1);
			MinigameFrames(other, second, 1);
		}
		if (whole) {
			kaFile_Memory again("again");
			try {
				w->WriteToSaveGame(&again);
			} catch (const FuzzError &) {
				Check(false);
			}
		}
	}
	Check(FreeSlots() == kaGameSSDWindow::MAX_ENTITIES);
	return 0;
}
