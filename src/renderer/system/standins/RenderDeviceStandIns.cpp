/*
 * Answers two start-up calls: the counter reset does nothing, and cvar priming is passed to the
 * image manager once one exists.
 */
#include "renderer/system/standins/RenderDeviceStandIns.h"

#include <cstdlib>

#include "platform/RenderWindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"

void R_ResetAppleGL21RouteCounters() {}

void R_PrimeImageCvars() {
	if (globalImages != nullptr) {
		globalImages->PrimeCvars();
	}
}
