/*
 * Turns a finished draw plan into a flat list of submit commands, ordered to cut GL state changes.
 * Build feeds the plan's entries through AddCommand, which rejects undrawable ones or fills the
 * next slot with buffers, textures, matrices, state bits and culling data. The sort then reorders
 * runs of opaque world draws in place, leaving the other commands where they stood. The counters
 * filled on the way are compared before and after sorting to report what was saved. Sorting uses
 * file-level scratch arrays, so two sorts must not overlap, and commands keep pointers into the
 * draw plan, which must outlive them.
 */
#include "renderer/modern/plan/SubmitPlan.h"

#include <cmath>
#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The sort's shared scratch: the order of a span, the merge's copy of it, and the commands being
// permuted. One plan is sorted at a time, on the render thread.
int rg_submitSortOrder[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];
int rg_submitSortMerge[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];
modernGLSubmitCommand_s rg_submitSortCommands[MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS];

void SetStatus(modernGLSubmitPlanStats_s &stats, const char *status) {
	kaStr::Copynz(stats.status, status, sizeof(stats.status));
}

// Three-way compare without subtraction, so unsigned buffer names and large values can't wrap:
// Compare(2u, 5u) gives -1, where 2u - 5u would be a huge positive number.
template <typename T> int Compare(T a, T b) {
	return a < b ? -1 : a > b ? 1 : 0;
}

// True when the indices come from a resident buffer. Upload commands carry index buffer 0 and a
// CPU pointer instead.
bool DrawsFromIndexCache(const modernGLSubmitCommand_s &c) {
	return c.indexed && !c.indexUpload && c.indexBuffer != 0;
}

// Adds the state changes needed to go from prev to c. A null prev means c is the first command,
// where the whole state has to be set.
void CountChanges(const modernGLSubmitCommand_s &c, const modernGLSubmitCommand_s *prev,
                  modernGLSubmitPlanStats_s &stats) {
	if (prev == nullptr) {
		stats.programChanges++;
		stats.vertexBufferChanges++;
		stats.indexBufferChanges++;
		stats.scissorChanges++;
		stats.materialChanges++;
		return;
	}
	stats.programChanges += c.program != prev->program ? 1 : 0;
	stats.vertexBufferChanges += c.vertexBuffer != prev->vertexBuffer ? 1 : 0;
	// An uploading draw adds nothing here, but it stores buffer 0. So for cached buffer 7, an
	// upload, then buffer 7 again, the last draw counts as a change because it is compared with 0.
	stats.indexBufferChanges += DrawsFromIndexCache(c) && c.indexBuffer != prev->indexBuffer ? 1 : 0;
	stats.scissorChanges += std::memcmp(c.scissor, prev->scissor, sizeof(c.scissor)) != 0 ? 1 : 0;
	stats.materialChanges += c.materialTableIndex != prev->materialTableIndex ? 1 : 0;
}

// Maps a null image, texture number 0 and the not-loaded marker to 0, so callers can chain
// fallbacks with a single test for 0.
uint32_t ImageName(const kaImage *image) {
	return image != nullptr && image->texnum != 0 && image->texnum != kaImage::TEXTURE_NOT_LOADED
	           ? static_cast<uint32_t>(image->texnum)
	           : 0;
}

const materialResourceTextureBinding_s *Binding(const materialResourceTableRecord_s &record, int semantic) {
	return R_MaterialResourceTable_TextureBindingForSemantic(record, semantic);
}

// Reads the packet through c.entry without a null test, so it may be called only after AddCommand
// has accepted the packet. Either a decal sort class or a stage colour cache on the surface is
// enough.
bool IsDecal(const modernGLSubmitCommand_s &c) {
	const drawPacket_s *packet = c.entry->packet;
	return (c.materialRecord != nullptr && c.materialRecord->sortClass == MRSC_DECAL) ||
	       (packet->surface != nullptr && packet->surface->stageColorCache != nullptr);
}

// Viewport edges are inclusive, hence the + 1: left 0 and right 639 give 640. An empty rectangle
// falls back to the view's requested size, then to the window size, and the result is at least 1
// by 1, so later scaling by width - 1 can't go negative.
void ViewportSize(const viewDef_s &view, int &width, int &height) {
	width = view.viewportRect.right - view.viewportRect.left + 1;
	height = view.viewportRect.top - view.viewportRect.bottom + 1;
	if (width <= 0 || height <= 0) {
		width = view.request.width;
		height = view.request.height;
	}
	if (width <= 0 || height <= 0) {
		width = glConfig.windowWidth;
		height = glConfig.windowHeight;
	}
	width = width < 1 ? 1 : width;
	height = height < 1 ? 1 : height;
}

int ClampInt(int v, int lo, int hi) {
	return v < lo ? lo : v > hi ? hi : v;
}

float ClampFloat(float v, float lo, float hi) {
	return v < lo ? lo : v > hi ? hi : v;
}

// Projects the eight corners of the bounding box and derives the cull flags, the pixel rectangle
// and the depth range. It only ever raises the crossing and culled flags, so the caller must clear
// them first. The model-view matrix, the depth hack fields and, for ordinary draws, the combined
// matrix must already be set.
void ComputeBounds(modernGLSubmitCommand_s &c, const scenePacketGeometryRecord_s &geometry) {
	const viewDef_s &view = *c.view;
	c.boundsComputed = true;
	int width = 1, height = 1;
	ViewportSize(view, width, height);
	float matrix[16];
	// The depth hacks alter the projection used for drawing, so the stored product would give
	// shifted depths and, with a gun field of view, a different screen area. Those commands are
	// measured with the view's plain projection instead.
	if (c.modelDepthHack == 0.0f && !c.weaponDepthHack) {
		std::memcpy(matrix, c.modelViewProjectionMatrix, sizeof(matrix));
	} else {
		myGlMultMatrix(c.modelViewMatrix, view.projectionMat, matrix);
	}
	int outside[6] = {};
	// Starting values are inverted so that the first corner replaces them; the clamps below keep x
	// and y within -1 to 1 and depth within 0 to 1.
	float minX = 1.0f, minY = 1.0f, maxX = -1.0f, maxY = -1.0f, minZ = 1.0f, maxZ = 0.0f;
	for (int corner = 0; corner < 8; corner++) {
		// The bits of corner pick minimum or maximum per axis: corner 5 (binary 101) takes maximum
		// x, minimum y and maximum z.
		const float p[3] = {geometry.bounds[(corner & 1) ? 3 : 0], geometry.bounds[(corner & 2) ? 4 : 1],
		                    geometry.bounds[(corner & 4) ? 5 : 2]};
		float clip[4];
		for (int i = 0; i < 4; i++) {
			clip[i] = matrix[i] * p[0] + matrix[4 + i] * p[1] + matrix[8 + i] * p[2] + matrix[12 + i];
		}
		const float w = clip[3];
		// Dividing by a w near or below zero would mirror the point or blow it up. One such corner
		// is enough to give up on a rectangle, since the box reaches the eye plane.
		if (w <= 0.0001f) {
			c.crossesNearPlane = true;
			continue;
		}
		// Counts how many corners lie beyond each of the six clip planes, before the divide and
		// clamp lose that information.
		outside[0] += clip[0] < -w;
		outside[1] += clip[0] > w;
		outside[2] += clip[1] < -w;
		outside[3] += clip[1] > w;
		outside[4] += clip[2] < -w;
		outside[5] += clip[2] > w;
		const float x = ClampFloat(clip[0] / w, -1.0f, 1.0f);
		const float y = ClampFloat(clip[1] / w, -1.0f, 1.0f);
		const float z = ClampFloat(clip[2] / w, -1.0f, 1.0f) * 0.5f + 0.5f;
		minX = x < minX ? x : minX;
		maxX = x > maxX ? x : maxX;
		minY = y < minY ? y : minY;
		maxY = y > maxY ? y : maxY;
		minZ = z < minZ ? z : minZ;
		maxZ = z > maxZ ? z : maxZ;
	}
	// Such a box stays visible: it is neither culled nor given a rectangle, so the empty one set
	// by the caller remains.
	if (c.crossesNearPlane) {
		return;
	}
	// The box is surely out of view only if all eight corners are beyond the same plane. Four
	// beyond the left and four beyond the right may still span the screen, so the counts are not
	// added together.
	for (int side : outside) {
		if (side == 8) {
			c.frustumCulled = true;
			return;
		}
	}
	const float w1 = static_cast<float>(width - 1);
	const float h1 = static_cast<float>(height - 1);
	// Rounds outward and adds a pixel of margin, so the rectangle never cuts into the drawn area.
	// At width 640, a minimum x of 0 maps to 319.5, floors to 319 and is stored as 318; a maximum
	// x of 0 ceils to 320 and is stored as 321. Values are relative to the viewport corner, as its
	// left and bottom are not added.
	c.screenBounds[0] = ClampInt(static_cast<int>(std::floor((0.5f * minX + 0.5f) * w1)) - 1, 0, width - 1);
	c.screenBounds[1] = ClampInt(static_cast<int>(std::floor((0.5f * minY + 0.5f) * h1)) - 1, 0, height - 1);
	c.screenBounds[2] = ClampInt(static_cast<int>(std::ceil((0.5f * maxX + 0.5f) * w1)) + 1, 0, width - 1);
	c.screenBounds[3] = ClampInt(static_cast<int>(std::ceil((0.5f * maxY + 0.5f) * h1)) + 1, 0, height - 1);
	c.depthBounds[0] = minZ;
	c.depthBounds[1] = maxZ;
	c.screenBoundsValid = c.screenBounds[2] >= c.screenBounds[0] && c.screenBounds[3] >= c.screenBounds[1];
	// Depends on complexDraw, which must therefore be decided before the bounds are computed.
	c.gpuCullable = c.screenBoundsValid && !c.complexDraw;
}

void CopyLocations(modernGLSubmitCommand_s &c, const modernGLDrawPlanEntry_s &e) {
	c.uModelViewProjection = e.uModelViewProjection;
	c.uModelViewMatrix = e.uModelViewMatrix;
	c.uDebugColor = e.uDebugColor;
	c.uLocalParams = e.uLocalParams;
	c.uPBRIBL = e.uPBRIBL;
	c.uBakedGrid = e.uBakedGrid;
	c.uMainTexture = e.uMainTexture;
	c.uNormalTexture = e.uNormalTexture;
	c.uSpecularTexture = e.uSpecularTexture;
	c.uEmissiveTexture = e.uEmissiveTexture;
	c.uMetallicTexture = e.uMetallicTexture;
	c.uRoughnessTexture = e.uRoughnessTexture;
	c.uAOTexture = e.uAOTexture;
	c.uTextureIndices = e.uTextureIndices;
	c.uTextureTableMode = e.uTextureTableMode;
	c.uMaterialFlags = e.uMaterialFlags;
	c.uMaterialEnhancement = e.uMaterialEnhancement;
	c.uDrawRecordMode = e.uDrawRecordMode;
	c.uDrawRecordCount = e.uDrawRecordCount;
}

} // namespace

modernGLSubmitPlanSelfTestSort_t rg_modernGLSubmitPlanSelfTestSortHook = nullptr;

// Converts a field of view in degrees along one extent to the matching angle along the other,
// through the shared distance to the image plane. For 90 degrees over 4 to 3, the distance is 4 /
// tan(45) = 4 and the result is 2 * atan(3 / 4), about 73.7. Extents below 1 count as 1, and the
// angle is limited to 1 to 179 so the tangent stays finite and positive.
float R_ModernGLSubmitPlan_CalcFovForAspect(float fov, float fromExtent, float toExtent) {
	fov = ClampFloat(fov, 1.0f, 179.0f);
	const float from = fromExtent > 1.0f ? fromExtent : 1.0f;
	const float to = toExtent > 1.0f ? toExtent : 1.0f;
	float d = from / std::tan(fov * 0.5f * 0.017453292f);
	const float tiny = 1.0f / 8388608.0f;
	d = d > tiny ? d : tiny;
	return 2.0f * std::atan(to / d) * 57.295776f;
}

// Combines the model-view matrix with a private copy of the view's projection, altered for depth
// hacks. Needs the view, the model-view matrix and both hack fields set beforehand; without a view
// the result is all zeros.
void R_ModernGLSubmitCommand_BuildModelViewProjection(modernGLSubmitCommand_s &command) {
	if (command.view == nullptr) {
		std::memset(command.modelViewProjectionMatrix, 0, sizeof(command.modelViewProjectionMatrix));
		return;
	}
	const viewDef_s &view = *command.view;
	float projection[16];
	std::memcpy(projection, view.projectionMat, sizeof(projection));
	// A model depth hack takes precedence: when it is nonzero, the weapon branch is skipped, gun
	// field of view included.
	if (command.modelDepthHack != 0.0f) {
		projection[14] -= command.modelDepthHack;
	} else if (command.weaponDepthHack) {
		const float gunFov = cl_gunfov.GetFloat();
		if (gunFov > 0.0f) {
			const float fov = ClampFloat(gunFov, 30.0f, 160.0f);
			int w = view.viewportRect.right - view.viewportRect.left + 1;
			int h = view.viewportRect.top - view.viewportRect.bottom + 1;
			w = w > 0 ? w : 1;
			h = h > 0 ? h : 1;
			float horizontal, vertical;
			// With adjustment on, the setting is read as a horizontal angle on a 4:3 screen and
			// widened to the real shape: 90 gives 73.7 vertical, then about 106.3 horizontal at
			// 1920 by 1080. With it off, 90 stays horizontal and the vertical angle shrinks to
			// about 58.7.
			if (cl_gunfov_adjust.GetBool()) {
				vertical = R_ModernGLSubmitPlan_CalcFovForAspect(fov, 4.0f, 3.0f);
				horizontal = ClampFloat(
				    R_ModernGLSubmitPlan_CalcFovForAspect(vertical, static_cast<float>(h), static_cast<float>(w)), 1.0f,
				    179.0f);
			} else {
				horizontal = fov;
				vertical = R_ModernGLSubmitPlan_CalcFovForAspect(fov, static_cast<float>(w), static_cast<float>(h));
			}
			vertical = ClampFloat(vertical, 1.0f, 179.0f);
			projection[0] = 1.0f / std::tan(horizontal * 0.5f * 0.017453292f);
			projection[5] = 1.0f / std::tan(vertical * 0.5f * 0.017453292f);
		}
		// Runs even when the gun field of view is zero or negative; in that case the view's own
		// horizontal and vertical scales are kept.
		projection[14] *= 0.25f;
	}
	float product[16];
	myGlMultMatrix(command.modelViewMatrix, projection, product);
	const rendererClipSpaceConvention_s gl = RendererContracts_GLClipSpace();
	// Source and target conventions are the same here. If the conversion reports failure, the
	// plain product is used, so the matrix is never left unset.
	if (!RendererContracts_ConvertClipMatrix(command.modelViewProjectionMatrix, product, gl, gl)) {
		std::memcpy(command.modelViewProjectionMatrix, product, sizeof(product));
	}
}

// Fills a texture slot's handle and its table index together, so that the two always describe the
// same texture. A slot out of range is ignored.
void R_ModernGLSubmitPlan_SetTextureCacheSlot(modernGLSubmitCommand_s &command, int slot,
                                              const materialResourceTextureBinding_s *binding, int semantic) {
	if (slot < 0 || slot >= MODERN_GL_SUBMIT_TEXTURE_SLOTS) {
		return;
	}
	if (binding != nullptr && binding->textureName != 0) {
		command.textureHandles[slot] = binding->textureName;
		// A binding that lives in an array already knows its layer; otherwise the index is looked
		// up from the handle.
		command.textureTableIndexes[slot] = binding->array && binding->arrayLayer >= 0
		                                        ? binding->arrayLayer
		                                        : R_MaterialResourceTable_TextureArrayTableIndexForHandle(binding->textureName);
		return;
	}
	uint32_t handle = 0;
	if (globalImages != nullptr) {
		if (semantic == MRTS_BUMP) {
			handle = ImageName(globalImages->flatNormalMap);
		} else if (semantic == MRTS_SPECULAR || semantic == MRTS_EMISSIVE) {
			handle = ImageName(globalImages->blackImage);
		}
		if (handle == 0) {
			handle = ImageName(globalImages->whiteImage);
		}
		if (handle == 0) {
			const kaImage *image = globalImages->defaultImage;
			handle = image != nullptr && image->texnum != kaImage::TEXTURE_NOT_LOADED ? static_cast<uint32_t>(image->texnum)
			                                                                          : 0;
		}
	}
	command.textureHandles[slot] = handle;
	command.textureTableIndexes[slot] = R_MaterialResourceTable_TextureArrayTableIndexForHandle(handle);
}

// Lexicographic order, so commands with equal leading fields end up side by side. Insertion index
// comes last: it keeps equal states in submission order and means two commands of one plan never
// tie.
int R_ModernGLSubmitPlan_CompareSortKey(const modernGLSubmitCommand_s &a, const modernGLSubmitCommand_s &b) {
	int c;
	if ((c = Compare(a.pipeline, b.pipeline)) != 0 || (c = Compare(a.program, b.program)) != 0 ||
	    (c = Compare(a.materialTableIndex, b.materialTableIndex)) != 0 ||
	    (c = Compare(a.vertexBuffer, b.vertexBuffer)) != 0 || (c = Compare(a.vertexOffset, b.vertexOffset)) != 0 ||
	    (c = Compare(a.indexBuffer, b.indexBuffer)) != 0 || (c = Compare(a.indexType, b.indexType)) != 0 ||
	    (c = Compare(a.vertexStride, b.vertexStride)) != 0 || (c = Compare(a.stateBits, b.stateBits)) != 0) {
		return c;
	}
	for (int i = 0; i < 4; i++) {
		if ((c = Compare(a.scissor[i], b.scissor[i])) != 0) {
			return c;
		}
	}
	return Compare(a.insertionIndex, b.insertionIndex);
}

// Must test the same fields as the sort key, insertion index aside. A field present in only one of
// the two would let equal buckets be split apart by the sort, or unlike neighbours be counted as
// one.
bool R_ModernGLSubmitPlan_StateBucketEquals(const modernGLSubmitCommand_s &a, const modernGLSubmitCommand_s &b) {
	return a.pipeline == b.pipeline && a.program == b.program && a.materialTableIndex == b.materialTableIndex &&
	       a.vertexBuffer == b.vertexBuffer && a.vertexOffset == b.vertexOffset && a.indexBuffer == b.indexBuffer &&
	       a.indexType == b.indexType && a.vertexStride == b.vertexStride && a.stateBits == b.stateBits &&
	       std::memcmp(a.scissor, b.scissor, sizeof(a.scissor)) == 0;
}

// Sorts the indexes in order[begin, end) and leaves the commands untouched. Up to 16 elements use
// insertion sort; longer ranges are halved, so 40 becomes two of 20 and then four of 10. The merge
// scratch is addressed with the same positions as order, so end must not exceed the plan's maximum
// command count.
void R_ModernGLSubmitPlan_StableSortRange(const modernGLSubmitCommand_s *commands, int *order, int begin, int end) {
	const int n = end - begin;
	if (n < 2) {
		return;
	}
	if (n <= 16) {
		for (int i = begin + 1; i < end; i++) {
			const int value = order[i];
			int j = i;
			while (j > begin && R_ModernGLSubmitPlan_CompareSortKey(commands[order[j - 1]], commands[value]) > 0) {
				order[j] = order[j - 1];
				j--;
			}
			order[j] = value;
		}
		return;
	}
	const int middle = begin + n / 2;
	R_ModernGLSubmitPlan_StableSortRange(commands, order, begin, middle);
	R_ModernGLSubmitPlan_StableSortRange(commands, order, middle, end);
	// If the left half's last element doesn't sort after the right half's first, the halves
	// already form one sorted run and the merge can be skipped.
	if (R_ModernGLSubmitPlan_CompareSortKey(commands[order[middle - 1]], commands[order[middle]]) <= 0) {
		return;
	}
	int left = begin, right = middle, out = begin;
	while (left < middle && right < end) {
		// The right side wins only when strictly smaller, so ties keep the left element first and
		// the merge stays stable.
		if (R_ModernGLSubmitPlan_CompareSortKey(commands[order[left]], commands[order[right]]) > 0) {
			rg_submitSortMerge[out++] = order[right++];
		} else {
			rg_submitSortMerge[out++] = order[left++];
		}
	}
	while (left < middle) {
		rg_submitSortMerge[out++] = order[left++];
	}
	while (right < end) {
		rg_submitSortMerge[out++] = order[right++];
	}
	std::memcpy(order + begin, rg_submitSortMerge + begin, sizeof(int) * n);
}

// Recounts the change counters and buckets from zero for the present order, since those gathered
// while adding describe the order before the sort.
void R_ModernGLSubmitPlan_RebuildBatchStats(const modernGLSubmitCommand_s *commands, int count,
                                            modernGLSubmitPlanStats_s &stats) {
	stats.programChanges = stats.vertexBufferChanges = stats.indexBufferChanges = stats.scissorChanges =
	    stats.materialChanges = stats.stateBucketsAfter = 0;
	if (count <= 0) {
		return;
	}
	stats.programChanges = stats.vertexBufferChanges = stats.scissorChanges = stats.materialChanges = 1;
	stats.indexBufferChanges = DrawsFromIndexCache(commands[0]) ? 1 : 0;
	stats.stateBucketsAfter = 1;
	for (int i = 1; i < count; i++) {
		CountChanges(commands[i], &commands[i - 1], stats);
		if (!R_ModernGLSubmitPlan_StateBucketEquals(commands[i], commands[i - 1])) {
			stats.stateBucketsAfter++;
		}
	}
}

// Marks what may move, sorts within spans, numbers the buckets and works out the savings. It adds
// to the bucket, span and eligibility counters, so they must be zero on entry, and it expects each
// insertion index to equal the command's position. The count is capped to the size of the scratch
// arrays.
void R_ModernGLSubmitPlan_SortCommands(modernGLSubmitCommand_s *commands, int count, modernGLSubmitPlanStats_s &stats) {
	if (count > MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS) {
		count = MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS;
	}
	// 1.
	for (int i = 0; i < count; i++) {
		modernGLSubmitCommand_s &c = commands[i];
		const drawPacket_s *packet = c.entry != nullptr ? c.entry->packet : nullptr;
		// Blended draws depend on what was drawn before them, so they must keep their place.
		// Weapon-hacked and complex draws, and pipelines outside these three, are locked as well.
		c.sortEligible = packet != nullptr && packet->sceneCategory == SPC_WORLD && c.view != nullptr &&
		                 !c.weaponDepthHack && !c.complexDraw && c.blendMode == 0 &&
		                 (c.pipeline == MGDP_DEPTH || c.pipeline == MGDP_GBUFFER || c.pipeline == MGDP_FORWARD_PLUS_OPAQUE);
		(c.sortEligible ? stats.sortEligible : stats.sortLocked)++;
		c.bucketIndex = -1;
		if (i == 0 || !R_ModernGLSubmitPlan_StateBucketEquals(c, commands[i - 1])) {
			stats.stateBucketsBefore++;
		}
	}
	// 2.
	bool reordered = false;
	for (int start = 0; start < count;) {
		// A locked command is a barrier. With eligible commands at 0, 1, 3 and 4 and a locked one
		// at 2, the spans are [0, 2) and [3, 5), and nothing crosses index 2.
		if (!commands[start].sortEligible) {
			start++;
			continue;
		}
		int end = start + 1;
		// Ending a span at a new pass category or view keeps passes and views in their planned
		// sequence.
		while (end < count && commands[end].sortEligible && commands[end].passCategory == commands[start].passCategory &&
		       commands[end].view == commands[start].view) {
			end++;
		}
		if (end - start > 1) {
			stats.sortSpans++;
			bool ordered = true;
			// An already ordered span is left alone, which avoids copying whole commands and, if
			// no span needs sorting, the recount in step 4.
			for (int i = start; i + 1 < end && ordered; i++) {
				ordered = R_ModernGLSubmitPlan_CompareSortKey(commands[i], commands[i + 1]) <= 0;
			}
			if (!ordered) {
				for (int i = start; i < end; i++) {
					rg_submitSortOrder[i] = i;
				}
				R_ModernGLSubmitPlan_StableSortRange(commands, rg_submitSortOrder, start, end);
				for (int i = start; i < end; i++) {
					// The permutation goes through scratch, because writing straight into commands
					// would overwrite entries that are still to be read.
					rg_submitSortCommands[i] = commands[rg_submitSortOrder[i]];
				}
				std::memcpy(static_cast<void *>(commands + start), rg_submitSortCommands + start,
				            sizeof(modernGLSubmitCommand_s) * (end - start));
				reordered = true;
			}
		}
		start = end;
	}
	// 3.
	for (int i = 0; i < count; i++) {
		modernGLSubmitCommand_s &c = commands[i];
		if (!c.sortEligible) {
			continue;
		}
		// A locked neighbour also starts a new bucket. States A, A, B, locked, A get the indexes
		// 0, 0, 1, -1, 2.
		if (!(i > 0 && commands[i - 1].sortEligible && R_ModernGLSubmitPlan_StateBucketEquals(c, commands[i - 1]))) {
			stats.sortBuckets++;
		}
		c.bucketIndex = stats.sortBuckets - 1;
		stats.sortMoved += c.insertionIndex != i ? 1 : 0;
	}
	// 4.
	if (reordered) {
		const int programs = stats.programChanges;
		const int materials = stats.materialChanges;
		const int vbos = stats.vertexBufferChanges;
		R_ModernGLSubmitPlan_RebuildBatchStats(commands, count, stats);
		// Savings are floored at zero: 9 before and 4 after gives 5, while 3 before and 5 after
		// gives 0. Grouping by the leading key fields can raise the changes of a later one, such
		// as the vertex buffer.
		auto drop = [](int before, int after) { return before > after ? before - after : 0; };
		stats.sortSaved = drop(stats.stateBucketsBefore, stats.stateBucketsAfter);
		stats.programSaved = drop(programs, stats.programChanges);
		stats.materialSaved = drop(materials, stats.materialChanges);
		stats.vboSaved = drop(vbos, stats.vertexBufferChanges);
	} else {
		stats.stateBucketsAfter = stats.stateBucketsBefore;
		stats.sortSaved = stats.programSaved = stats.materialSaved = stats.vboSaved = 0;
	}
}

kaModernGLSubmitPlan::kaModernGLSubmitPlan() : numCommands(0) {
	std::memset(&stats, 0, sizeof(stats));
}

// Resets the count and the statistics but not the command array; AddCommand zeroes a slot when it
// takes it.
void kaModernGLSubmitPlan::Clear() {
	numCommands = 0;
	std::memset(&stats, 0, sizeof(stats));
	SetStatus(stats, "empty");
}

// Replaces the previous contents. Rejected entries don't make the build fail: they only show in
// the counters and the status, and even "all-fallback" returns true. The result is false for an
// unready draw plan or an overflow; on overflow the commands that did fit are still sorted and
// kept.
bool kaModernGLSubmitPlan::Build(const kaModernGLDrawPlan &plan) {
	Clear();
	stats.sourceEntries = plan.NumEntries();
	if (!plan.Stats().started || !plan.Stats().ready) {
		SetStatus(stats, "draw-plan-unavailable");
		// No command can be made, so all planned draws are reported as fallbacks.
		stats.fallbacks = plan.Stats().plannedDraws;
		return false;
	}
	stats.started = true;
	for (int i = 0; i < plan.NumEntries(); i++) {
		AddCommand(plan.Entry(i));
	}
	if (numCommands > 0) {
		stats.stateBucketsBefore = 0;
		R_ModernGLSubmitPlan_SortCommands(commands, numCommands, stats);
	}
	stats.ready = stats.started && !stats.overflow;
	if (stats.overflow) {
		SetStatus(stats, "overflow");
	} else if (numCommands == 0 && plan.NumEntries() > 0) {
		SetStatus(stats, "all-fallback");
	} else {
		SetStatus(stats, stats.fallbacks == 0 ? "ready" : "ready-with-fallbacks");
	}
	return stats.ready;
}

// Validates an entry, then fills the slot at numCommands. All rejections come before that slot is
// touched, and the count is raised at the end, so a refused entry leaves no partial command
// behind.
bool kaModernGLSubmitPlan::AddCommand(const modernGLDrawPlanEntry_s &entry) {
	// Counts a fallback once per refused entry, plus an optional counter for the reason.
	auto reject = [&](int32_t *counter) {
		stats.fallbacks++;
		if (counter != nullptr) {
			(*counter)++;
		}
		return false;
	};
	// 1.
	if (numCommands >= MODERN_GL_SUBMIT_PLAN_MAX_COMMANDS) {
		stats.overflow = true;
		return reject(nullptr);
	}
	// 2.
	const drawPacket_s *packet = entry.packet;
	if (packet == nullptr) {
		return reject(&stats.invalidSources);
	}
	const scenePacketGeometryRecord_s *geometry = packet->geometry;
	// A packet without CPU indexes and without an index cache entry has nothing to draw.
	if (geometry == nullptr || (packet->hasGeometry == 0 && packet->hasIndexCache == 0)) {
		return reject(&stats.earlyGeometryFallbacks);
	}
	const scenePacketInstanceRecord_s *instance = packet->instance;
	if (instance == nullptr || !instance->valid) {
		return reject(&stats.invalidSources);
	}
	// 3.
	const bool needsIndexes = entry.indexed && entry.numIndexes > 0;
	bool fromCache = false;
	bool upload = false;
	if (needsIndexes) {
		// The resident index buffer is preferred; CPU indexes are uploaded only when there is
		// none.
		if (geometry->indexBufferResident && geometry->indexBuffer != 0) {
			fromCache = true;
		} else if (geometry->cpuIndexes != nullptr) {
			upload = true;
		}
	}
	const bool indexSourceMissing = needsIndexes && !fromCache && !upload;
	// 4.
	if (!geometry->vertexBufferResident || geometry->vertexBuffer == 0) {
		stats.missingVertexBuffers++;
		stats.zeroBufferNames += geometry->vertexBuffer == 0 ? 1 : 0;
		if (indexSourceMissing) {
			stats.missingIndexSources++;
			stats.zeroBufferNames += geometry->indexBuffer == 0 ? 1 : 0;
		}
		return reject(nullptr);
	}
	if (indexSourceMissing) {
		stats.zeroBufferNames += geometry->indexBuffer == 0 ? 1 : 0;
		return reject(&stats.missingIndexSources);
	}
	// 5.
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(entry.materialTableIndex);
	// An entry without a material record goes on with fallback textures. One whose record fits
	// neither the classic nor the PBR path is refused.
	if (record != nullptr && !R_MaterialResourceTable_ClassicModernPathEligible(*record) &&
	    !R_MaterialResourceTable_PBRModernPathEligible(*record)) {
		return reject(nullptr);
	}
	// 6.
	modernGLSubmitCommand_s &c = commands[numCommands];
	// Clears leftovers from an earlier build; fields not assigned below, such as the bounds flags,
	// rely on starting at zero.
	std::memset(static_cast<void *>(&c), 0, sizeof(c));
	c.entry = &entry;
	c.materialRecord = record;
	c.view = packet->view;
	c.passCategory = entry.passCategory;
	c.pipeline = entry.pipeline;
	c.programKind = entry.programKind;
	c.program = entry.program;
	c.vertexBuffer = static_cast<uint32_t>(geometry->vertexBuffer);
	// Stays 0 for uploads, which is how the change counters and the sort key tell them from cached
	// draws.
	c.indexBuffer = fromCache ? static_cast<uint32_t>(geometry->indexBuffer) : 0;
	c.uploadIndexes = upload ? geometry->cpuIndexes : nullptr;
	c.vertexOffset = geometry->vertexOffset;
	c.indexOffset = fromCache ? geometry->indexOffset : 0;
	c.indexBytes = fromCache || upload ? entry.numIndexes * 4 : 0;
	CopyLocations(c, entry);
	c.vertexStride = geometry->vertexStride;
	c.indexType = geometry->indexType;
	c.numIndexes = entry.numIndexes;
	c.numVerts = entry.numVerts;
	c.materialRecordIndex = entry.materialRecordIndex;
	c.materialTableIndex = entry.materialTableIndex;
	c.geometryRecordIndex = entry.geometryRecordIndex;
	c.instanceRecordIndex = entry.instanceRecordIndex;
	c.insertionIndex = numCommands;
	c.bucketIndex = -1;
	c.materialId = entry.materialId;
	c.indexed = entry.indexed;
	c.indexUpload = upload;
	// 7.
	if (record != nullptr) {
		c.blendMode = record->blendMode;
		c.cullMode = record->cull;
		c.boundTextureMask = record->loadedMask;
		c.alphaTestRegister = record->alphaTestRegisters[0];
		c.alphaTested = record->alpha;
		c.alphaTestOrPerforated = record->alpha || record->materialClass == RMC_PERFORATED;
	}
	if (record == nullptr) {
		const int semantics[MODERN_GL_SUBMIT_TEXTURE_SLOTS] = {MRTS_DIFFUSE,      MRTS_BUMP,           MRTS_SPECULAR,
		                                                       MRTS_EMISSIVE,     MRTS_PBR_METALLIC,   MRTS_PBR_ROUGHNESS,
		                                                       MRTS_PBR_AO};
		for (int slot = 0; slot < MODERN_GL_SUBMIT_TEXTURE_SLOTS; slot++) {
			R_ModernGLSubmitPlan_SetTextureCacheSlot(c, slot, nullptr, semantics[slot]);
		}
	} else if (!R_MaterialResourceTable_PBRModernPathEligible(*record)) {
		const materialResourceTextureBinding_s *colour = nullptr;
		for (int semantic : {MRTS_DIFFUSE, MRTS_GUI, MRTS_POST}) {
			const materialResourceTextureBinding_s *b = Binding(*record, semantic);
			// The first usable binding wins, in the order diffuse, GUI, post; a binding with
			// texture name 0 is passed over.
			if (colour == nullptr && b != nullptr && b->textureName != 0) {
				colour = b;
			}
		}
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 0, colour, MRTS_DIFFUSE);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 1, Binding(*record, MRTS_BUMP), MRTS_BUMP);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 2, Binding(*record, MRTS_SPECULAR), MRTS_SPECULAR);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 3, Binding(*record, MRTS_EMISSIVE), MRTS_EMISSIVE);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 4, nullptr, MRTS_PBR_METALLIC);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 5, nullptr, MRTS_PBR_ROUGHNESS);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 6, nullptr, MRTS_PBR_AO);
	} else {
		// The PBR path reuses the same slots with other contents: slot 2 holds the combined ORM
		// map here but the specular map on the classic path.
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 0, Binding(*record, MRTS_PBR_ALBEDO), MRTS_PBR_ALBEDO);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 1, Binding(*record, MRTS_PBR_NORMAL), MRTS_PBR_NORMAL);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 2, Binding(*record, MRTS_PBR_ORM), MRTS_PBR_ORM);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 3, Binding(*record, MRTS_PBR_EMISSIVE), MRTS_PBR_EMISSIVE);
		// Without separate maps these take "_white": metallic, roughness and AO at 1, which the
		// programs read only when the material flags say the maps are there.
		const bool separate = record->separate;
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 4, separate ? Binding(*record, MRTS_PBR_METALLIC) : nullptr,
		                                         MRTS_PBR_METALLIC);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 5, separate ? Binding(*record, MRTS_PBR_ROUGHNESS) : nullptr,
		                                         MRTS_PBR_ROUGHNESS);
		R_ModernGLSubmitPlan_SetTextureCacheSlot(c, 6, separate ? Binding(*record, MRTS_PBR_AO) : nullptr,
		                                         MRTS_PBR_AO);
	}
	// 8.
	std::memcpy(c.modelViewMatrix, instance->modelViewMatrix, sizeof(c.modelViewMatrix));
	c.modelDepthHack = instance->modelDepthHack;
	c.weaponDepthHack = instance->weaponDepthHack != 0;
	c.mirrored = instance->mirrored != 0;
	std::memcpy(c.scissor, packet->scissor, sizeof(c.scissor));
	c.twoSided = record != nullptr && record->twoSided;
	c.backsides = record != nullptr && record->backSides;
	// Packs the raster state into one integer for the sort key: the cull mode in the low byte,
	// with flags above it. Cull mode 1, two-sided and mirrored gives 0x001 | 0x100 | 0x400 =
	// 0x501.
	c.stateBits = (c.cullMode & 0xff) | (c.twoSided ? 0x100 : 0) | (c.backsides ? 0x200 : 0) | (c.mirrored ? 0x400 : 0);
	c.decalTransparent = c.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT && record != nullptr &&
	                     packet->passCategory == RPC_AMBIENT && IsDecal(c);
	// 9.
	R_ModernGLSubmitCommand_BuildModelViewProjection(c);
	// A maximum below the minimum marks an empty rectangle and depth range, which remain if no
	// bounds are computed or the box is culled or reaches the eye plane.
	c.screenBounds[0] = c.screenBounds[1] = 0;
	c.screenBounds[2] = c.screenBounds[3] = -1;
	c.depthBounds[0] = 1.0f;
	c.depthBounds[1] = 0.0f;
	// 10.
	c.shadowPass = c.passCategory == RPC_STENCIL_SHADOW || c.passCategory == RPC_SHADOW_MAP;
	c.boundsCandidate = packet->sceneCategory == SPC_WORLD && !c.shadowPass;
	if (c.shadowPass || c.weaponDepthHack) {
		c.complexDraw = true;
	} else {
		// A draw is simple only if all of these hold. In the instance flags, any of bits 2 to 5
		// makes it complex: 0x04 does, 0x03 doesn't. A missing record also makes it complex, which
		// bars it from both sorting and GPU culling.
		const bool simple = (instance->flags & 0x3C) == 0 && geometry->lifetime == 1 && geometry->deformState == 0 &&
		                    geometry->skinningMode == 0 && record != nullptr && !record->alpha &&
		                    record->materialClass == RMC_OPAQUE && record->blendMode == MRBM_OPAQUE;
		c.complexDraw = !simple;
	}
	// 11.
	if (c.boundsCandidate && c.view != nullptr && geometry->boundsValid && geometry->bounds[0] <= geometry->bounds[3]) {
		ComputeBounds(c, *geometry);
	}
	// 12.
	CountChanges(c, numCommands > 0 ? &commands[numCommands - 1] : nullptr, stats);
	// 13.
	numCommands++;
	stats.commands++;
	stats.recordedCommands++;
	stats.recordedCommandsValid = 1;
	if (c.pipeline == MGDP_DEPTH || c.pipeline == MGDP_SHADOW_DEPTH) {
		stats.depthCommands++;
	} else if (c.pipeline >= MGDP_FLAT_MATERIAL && c.pipeline <= MGDP_FORWARD_PLUS_TRANSPARENT) {
		stats.materialCommands++;
	}
	if (c.indexed && (fromCache || upload)) {
		stats.indexedCommands++;
		(fromCache ? stats.cachedIndexCommands : stats.uploadIndexCommands)++;
	} else {
		stats.nonIndexedCommands++;
	}
	if (entry.glslVersion > stats.highestGLSL) {
		stats.highestGLSL = entry.glslVersion;
	}
	return true;
}

// Redoes the bounds classification for a command built elsewhere, from a bare box of three
// minimums followed by three maximums. The pass category, view, matrices and complexDraw are taken
// as the caller left them, so they must be set first.
void R_ModernGLSubmitCommand_ClassifyBounds(modernGLSubmitCommand_s &c, int sceneCategory, const float bounds[6]) {
	c.shadowPass = c.passCategory == RPC_STENCIL_SHADOW || c.passCategory == RPC_SHADOW_MAP;
	c.boundsCandidate = sceneCategory == SPC_WORLD && !c.shadowPass;
	// Cleared up front because the computation never lowers the crossing or culled flags; results
	// from an earlier call would otherwise stick.
	c.boundsComputed = c.frustumCulled = c.crossesNearPlane = c.screenBoundsValid = c.gpuCullable = false;
	c.screenBounds[0] = c.screenBounds[1] = 0;
	c.screenBounds[2] = c.screenBounds[3] = -1;
	if (c.boundsCandidate && c.view != nullptr && bounds[0] <= bounds[3]) {
		// A temporary record is enough, as the computation reads nothing from it but the box.
		scenePacketGeometryRecord_s geometry = {};
		std::memcpy(geometry.bounds, bounds, sizeof(geometry.bounds));
		ComputeBounds(c, geometry);
	}
}
