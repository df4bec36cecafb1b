#pragma once

#include <cstdint>

// The save-game preview: the presented frame is copied into a pixel-pack buffer just before the
// swap and fenced, and handed over once the fence has signalled, so a save never stalls the GPU.
// Pixels are RGBA8, rows bottom-up, tightly packed.

// Starts a request; false when one is under way, without a context, with r_frontBuffer set or when
// the context lacks fences or buffer mapping.
bool RB_RequestSavePreview();
// Reads the back buffer at window size when a request is pending (the swap calls it).
void RB_QueueSavePreview();
void RB_QueueSavePreviewFromFramebuffer(unsigned int framebuffer, int width, int height);
// 1 ready (the pixels stay valid until the release), 0 pending, -1 failed or none requested.
int RB_PollSavePreview(const uint8_t *&pixels, int &width, int &height, bool &flipRows, bool &swapRedBlue);
void RB_ReleaseSavePreview();
// 0 idle, 1 requested, 2 read queued, 3 mapped, -1 failed.
int RB_SavePreviewState();
