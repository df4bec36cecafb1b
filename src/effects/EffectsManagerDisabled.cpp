/*
 * Answers each effect request with a fixed value and touches no effect: nothing plays, nothing is
 * drawn, every name is filtered and no category may start. Trace models are the exception: adding
 * one appends it to a list and returns its position, which serves as the index for lookup and
 * freeing until Shutdown deletes the models.
 */
#include "effects/EffectsManager.h"

#include "lib/geometry/TraceModel.h"

moVUZManagerDisabled vuzDisabled;

moVUZManagerDisabled::moVUZManagerDisabled() : traceModels(16) {}

moVUZManagerDisabled::~moVUZManagerDisabled() = default;

bool moVUZManagerDisabled::Init() {
	return true;
}

bool moVUZManagerDisabled::Shutdown() {
	traceModels.DeleteContents(true);
	return true;
}

bool moVUZManagerDisabled::PlayEffect(moRenderEffect *, float) {
	return false;
}

bool moVUZManagerDisabled::ServiceEffect(moRenderEffect *, float, float) {
	return false;
}

kaRenderModel *moVUZManagerDisabled::RenderEffect(moRenderEffect *, const viewDef_s *) {
	return nullptr;
}

void moVUZManagerDisabled::StopEffect(moRenderEffect *) {}

bool moVUZManagerDisabled::IsEffectStopped(moRenderEffect *) {
	return false;
}

void moVUZManagerDisabled::SetEffectStopped(moRenderEffect *, bool) {}

void moVUZManagerDisabled::FreeEffect(moRenderEffect *) {}

float moVUZManagerDisabled::EffectDuration(moRenderEffect *) {
	return 0.0f;
}

bool moVUZManagerDisabled::CheckDefForSound(const renderEffect_s *) {
	return false;
}

void moVUZManagerDisabled::BeginLevelLoad() {}

void moVUZManagerDisabled::EndLevelLoad() {}

void moVUZManagerDisabled::StartFrame() {}

void moVUZManagerDisabled::EndFrame() {}

bool moVUZManagerDisabled::Filtered(const char *, int) {
	return true;
}

void moVUZManagerDisabled::UpdateRateTimes() {}

bool moVUZManagerDisabled::CanPlayRateLimited(int) {
	return false;
}

int moVUZManagerDisabled::AddTraceModel(kaTraceModel *model) {
	return traceModels.Append(model);
}

kaTraceModel *moVUZManagerDisabled::GetTraceModel(int index) {
	if (index < 0 || index >= traceModels.Num()) {
		return nullptr;
	}
	return traceModels[index];
}

void moVUZManagerDisabled::FreeTraceModel(int index) {
	if (index < 0 || index >= traceModels.Num()) {
		return;
	}
	// Clearing the slot after the delete makes a second free of the same index delete null, which
	// does nothing, and lets GetTraceModel report the freed index as null.
	delete traceModels[index];
	traceModels[index] = nullptr;
}
