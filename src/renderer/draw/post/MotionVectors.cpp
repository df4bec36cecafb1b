#include "renderer/draw/post/MotionVectors.h"

kaImage *rbMotionVectorImage = nullptr;

bool RB_BuildMotionBlurViewState(rbMotionBlurViewState_t &state, int, int) {
	state = rbMotionBlurViewState_t{};
	return false;
}

bool RB_RenderMotionVectorBuffer(drawSurf_s **, int, const rbMotionBlurViewState_t &, int, int, kaImage *,
                                 const kaList<rbMotionBlurEntityHistory_t> &, rbMotionVectorMode_t, bool *complete) {
	if (complete != nullptr) {
		*complete = false;
	}
	return false;
}

void RB_CollectMovingEntityHistory(drawSurf_s **, int, kaList<rbMotionBlurEntityHistory_t> &list) { list.Clear(); }

void RB_ShutdownMotionVectors() {
	rbMotionBlurHistory = rbMotionBlurViewState_t{};
	rbMotionBlurEntityHistory.Clear();
	rbMotionBlurNextEntityHistory.Clear();
	rbMotionVectorImage = nullptr;
}
