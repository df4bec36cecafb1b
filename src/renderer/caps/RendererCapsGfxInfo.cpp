// The graphics report's capability lines over the running device's record.

#include "renderer/caps/CapsCVars.h"
#include "renderer/caps/RendererCompatibilityGates.h"
#include "renderer/caps/RendererTier.h"
#include "renderer/system/RenderSystemLocal.h"

// The device facts come from glConfig, but the preference is parsed from r_glTier at print time,
// so a cvar changed since startup is compared with the tier recorded there.
void RendererCompatibilityGates_PrintGfxInfo() {
	const glDeviceConfig_s &device = glConfig;
	RendererCompatibilityGates_PrintGfxInfoFor(device.backendCaps, device.tier, device.featureSet,
	                                           device.contextRequest.debug,
	                                           RendererTierPreference_FromString(R_CapsCVarString("r_glTier")));
}

// Parses r_glTier afresh as well; here the preference goes before the tier, the reverse of the
// gates call.
void RendererTierContract_PrintGfxInfo() {
	const glDeviceConfig_s &device = glConfig;
	RendererTierContract_PrintGfxInfoFor(device.backendCaps, device.featureSet,
	                                     RendererTierPreference_FromString(R_CapsCVarString("r_glTier")), device.tier,
	                                     device.arb2PathEnabled);
}
