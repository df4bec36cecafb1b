/*
 * Supplies neutral mouse shaping: no movement, no filtering, and scales of one that leave a value
 * as it was.
 */
#include "engine/net/UsercmdGenLocal.h"

// Placeholder bodies: mouse shaping is being built.
void kaUsercmdGenLocal::MouseMove() {}
// The two pointers are not written to, so callers cannot read results from them.
float kaUsercmdGenLocal::CalculateMouseSensitivity(float, float, float *, float *) const { return 0.0f; }
float kaUsercmdGenLocal::GetZoomLookSensitivityScale() { return 1.0f; }
int kaUsercmdGenLocal::MouseFilterSamples() { return 0; }
void kaUsercmdGenLocal::BeginMouseFilter() {}
void kaUsercmdGenLocal::EndMouseFilter() {}
void kaUsercmdGenLocal::ResetMouseFilter() {}
void kaUsercmdGenLocal::UpdateMouseLog() {}
void kaUsercmdGenLocal::CloseMouseLog() {}
void kaUsercmdGenLocal::PhysicalMouseScale(float &countDivisor, float &angleScale) const {
	// One, not zero, keeps a division by it defined.
	countDivisor = 1.0f;
	angleScale = 1.0f;
}
