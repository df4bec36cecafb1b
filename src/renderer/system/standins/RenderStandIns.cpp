/*
 * Passes a step's name to one optional global observer, and does nothing without one.
 */
#include "renderer/system/standins/RenderStandIns.h"

renderStandInObserver_t r_standInObserver = nullptr;

void R_StandInReached(const char *name) {
	if (r_standInObserver != nullptr) {
		r_standInObserver(name);
	}
}
