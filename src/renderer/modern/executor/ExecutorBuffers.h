#pragma once

#include <cstdint>

struct modernGLExecutorStats_s;

/*
	The executor's buffer helpers, its frame constants block, and the restores that hand GL back to
	the classic back end in the state its own tracking describes. Render thread only.
*/

// A range inside the upload manager's frame storage.
struct modernGLStreamBufferBinding_s {
	bool valid;
	uint32_t buffer;
	int32_t offset;
	int32_t size;
};

// A restore that skipped the full work (soft hand-offs) left modern state for the next full one.
extern bool rg_modernGLExecutorModernStateDirty;

bool R_ModernGLExecutor_CreateBuffer(uint32_t target, int64_t size, const void *data, uint32_t usage,
                                     uint32_t &nameOut);
void R_ModernGLExecutor_UpdateBuffer(uint32_t target, uint32_t buffer, int64_t size, const void *data,
                                     modernGLExecutorStats_s &stats);
bool R_ModernGLExecutor_StreamBufferData(const void *data, int64_t size, int alignment,
                                         modernGLStreamBufferBinding_s &bindingOut, modernGLExecutorStats_s &stats);

// The 64-byte frame constants; the four rows as floats, for tests.
void R_ModernGLExecutor_FrameConstants(float out[16]);
void R_ModernGLExecutor_UpdateFrameUBO(modernGLExecutorStats_s &stats);

void R_ModernGLExecutor_RestoreAfterSubmit(modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_FullRestoreForLegacyHandoff(modernGLExecutorStats_s &stats, bool force);
void R_ModernGLExecutor_RestoreLegacyStateInvariants();
void R_ModernGLExecutor_RestoreAfterHiZBuild(modernGLExecutorStats_s &stats, const char *reason);
void R_ModernGLExecutor_DisableDrawRecordIndexAttribute();

// Passes that switch alpha to coverage per command put back the state they found.
struct modernAlphaCoverageScope_t {
	modernAlphaCoverageScope_t();
	~modernAlphaCoverageScope_t();
	modernAlphaCoverageScope_t(const modernAlphaCoverageScope_t &) = delete;
	modernAlphaCoverageScope_t &operator=(const modernAlphaCoverageScope_t &) = delete;
	void Set(bool enabled);

	bool entry;
	bool current;
};
