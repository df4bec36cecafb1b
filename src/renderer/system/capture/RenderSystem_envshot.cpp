/*
 * Renders, filters and bakes cube maps for three console commands that share one table of face
 * suffixes and axes. R_EnvShot_f and R_BakeReflectionProbes_f copy the primary view's request,
 * turn it to each face and let TakeScreenshot write the file, checking r_screenshotCaptureFailed
 * after each one. R_MakeAmbientMap_f reads six such files back, fills cubeAxis and averages random
 * directions through R_SampleCubeMap. The bake also overrides cvars for as long as it runs, and
 * reloads each probe's image once its six faces are captured.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "lib/math/Vector.h"
#include "lib/text/CmdArgs.h"
#include "renderer/codecs/CubeFiles.h"
#include "renderer/codecs/ImageWrite.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/EnvShot.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/capture/Screenshot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/FrameData.h"

// Zero until R_MakeAmbientMap_f copies the face table in. R_SampleCubeMap divides by a projection
// on these rows, so they must be filled before it is called.
float cubeAxis[6][3][3];

namespace {

struct cubeFace_t {
	const char *suffix;
	float axis[3][3]; // forward, left, up
};

// The order is shared: R_SampleCubeMap's face numbers, the loaded faces and the written files all
// index this table's sequence.
const cubeFace_t cubeFaces[6] = {
    {"_px.tga", {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},  {"_nx.tga", {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    {"_py.tga", {{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}}, {"_ny.tga", {{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}},
    {"_pz.tga", {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}},  {"_nz.tga", {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}},
};

const int kBakeMaxSize = 256;

// A whole decimal integer; anything else reads as 0, which every size check refuses.
int ParseCount(const char *text) {
	// strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
	// a good number read as 0.
	errno = 0;
	char *end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (end == text || *end != '\0' || errno == ERANGE || value < -2147483647L || value > 2147483647L) {
		return 0;
	}
	return static_cast<int>(value);
}

void UpdateScreen() {
	if (session != nullptr) {
		session->UpdateScreen(true);
	}
}

void SetFaceAxis(renderView_s &view, const float axis[3][3]) {
	view.axis = kaMat3(axis);
}

// The view covers the whole 640 x 480 virtual screen, so it fills whatever size is captured.
// Ninety degrees both ways makes the six faces meet at their edges, whatever the shape of the
// window.
void CubeView(renderView_s &view) {
	view.x = 0;
	view.y = 0;
	view.width = 640;
	view.height = 480;
	view.fovX = 90.0f;
	view.fovY = 90.0f;
}

// The bake's cvars and the value each holds while it runs, in the order they are set.
const char *const bakeOverrides[12][2] = {
    {"r_skipPostProcess", "1"}, {"r_skipGlowOverlay", "1"}, {"r_skipSubviews", "1"},
    {"r_rendererReflectionProbes", "0"}, {"r_hdrToneMap", "0"}, {"r_hdrAutoExposure", "0"},
    {"r_hdrExposure", "1"}, {"r_bloom", "0"}, {"r_motionBlur", "0"},
    {"r_crt", "0"}, {"r_gamma", "1"}, {"r_brightness", "1"},
};

// Sets the overrides and puts the previous values back when it goes out of scope, so every way
// out of the bake restores them.
class BakeOverrides {
public:
	// Each old value is copied as text before SetString replaces it. A cvar that cannot be found
	// is passed over, both here and in the destructor.
	BakeOverrides() {
		for (int i = 0; i < 12; i++) {
			kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(bakeOverrides[i][0]) : nullptr;
			saved[i] = cvar != nullptr ? cvar->GetString() : "";
			if (cvar != nullptr) {
				cvar->SetString(bakeOverrides[i][1]);
			}
		}
		savedHide = tr.hideViewOwnedEntities;
		tr.hideViewOwnedEntities = true;
	}
	~BakeOverrides() {
		tr.hideViewOwnedEntities = savedHide;
		for (int i = 0; i < 12; i++) {
			kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(bakeOverrides[i][0]) : nullptr;
			if (cvar != nullptr) {
				cvar->SetString(saved[i].c_str());
			}
		}
	}

private:
	std::string saved[12];
	bool savedHide = false;
};

// The active material wins over the one in the light's parameters. Choosing the probes, counting
// shared cube maps and baking all go through here, so they agree on the material.
const kaMaterial *LightMaterial(const kaRenderLightLocal &light) {
	return light.activeLightMaterial != nullptr ? light.activeLightMaterial : light.parms.lightMaterial;
}

// The bake's face was written under the save path; true when the search path reads the same bytes
// for it (two empty files match).
bool BakeLoadsFromSavePath(const char *name, kaStr &osPath) {
	// Set before anything can fail, because the caller prints this path in its warning.
	osPath = fileSystem->RelativePathToOSPath(name, "fs_savepath");
	std::string direct;
	bool haveDirect = false;
	if (kaFile *file = fileSystem->OpenExplicitFileRead(osPath.c_str())) {
		const int length = file->Length();
		direct.resize(length > 0 ? static_cast<size_t>(length) : 0u);
		// Keeps an empty file apart from one that could not be opened or was read short; only the
		// first may count as a match.
		haveDirect = length <= 0 || file->Read(direct.data(), length) == length;
		fileSystem->CloseFile(file);
	}
	void *buffer = nullptr;
	const int loaded = fileSystem->ReadFile(name, &buffer);
	bool same = false;
	// Sizes are compared first, so memcmp never reads past the shorter of the two.
	if (haveDirect && loaded >= 0 && static_cast<size_t>(loaded) == direct.size()) {
		same = loaded == 0 || std::memcmp(buffer, direct.data(), direct.size()) == 0;
	}
	if (buffer != nullptr) {
		fileSystem->FreeFile(buffer);
	}
	return same;
}

} // namespace

// With the name "a" this writes env/a_px.tga through env/a_nz.tga. A bad size is refused, but
// blends is clamped to 1 to 256, so unreadable text there means 1.
void R_EnvShot_f(const kaCmdArgs &args) {
	const int argc = args.Argc();
	if (argc < 2 || argc > 4) {
		common->Printf("USAGE: envshot <basename> [size] [blends]\n");
		return;
	}
	int size = 256;
	int blends = 1;
	if (argc >= 3) {
		size = ParseCount(args.Argv(2));
		if (size < 1 || size > SCREENSHOT_MAX_SIDE) {
			common->Printf("envshot: bad size %i\n", size);
			return;
		}
	}
	if (argc == 4) {
		blends = ParseCount(args.Argv(3));
		blends = blends < 1 ? 1 : (blends > 256 ? 256 : blends);
	}
	if (tr.primaryView == nullptr) {
		common->Printf("No primary view.\n");
		return;
	}
	// A copy, so turning the view to each face leaves the primary view's own request unchanged.
	renderView_s view = tr.primaryView->request;
	CubeView(view);
	kaStr name;
	for (int i = 0; i < 6; i++) {
		SetFaceAxis(view, cubeFaces[i].axis);
		name = "env/";
		name += args.Argv(1);
		name += cubeFaces[i].suffix;
		tr.TakeScreenshot(size, size, name.c_str(), blends, &view);
		// One missing face makes the set useless, so the command stops here; faces written earlier
		// stay on disk.
		if (r_screenshotCaptureFailed) {
			common->Warning("envshot: capture failed for %s; cubemap is incomplete", name.c_str());
			return;
		}
	}
	common->Printf("Wrote %s, etc\n", name.c_str());
}

// dir need not be unit length, since the projection divides by its forward part.
void R_SampleCubeMap(const kaVec3 &dir, int size, uint8_t *faces[6], uint8_t rgba[4]) {
	const float ax = std::fabs(dir.x);
	const float ay = std::fabs(dir.y);
	const float az = std::fabs(dir.z);
	// The face is the one whose axis has the largest absolute component. Ties go to x, then y,
	// then z, so (1, 1, 0) reads face 0. Comparisons with NaN are false, which leaves face 5 for a
	// direction made of NaNs.
	int face = 0;
	if (dir.x >= ay && dir.x >= az) {
		face = 0;
	} else if (ay <= -dir.x && az <= -dir.x) {
		face = 1;
	} else if (dir.y >= ax && dir.y >= az) {
		face = 2;
	} else if (ax <= -dir.y && az <= -dir.y) {
		face = 3;
	} else if (dir.z >= 0.0f && dir.z >= ay) {
		face = 4;
	} else {
		face = 5;
	}
	const float(&axis)[3][3] = cubeAxis[face];
	// Dividing left and up by forward puts the hit on the face between -1 and 1, with +1 at column
	// 0 and row 0. For (1, 0.5, 0) on a face of 256, forward is 1, left 0 and up 0.5, giving
	// column 128 and row 64.
	const float forward = axis[0][0] * dir.x + axis[0][1] * dir.y + axis[0][2] * dir.z;
	const float left = axis[1][0] * dir.x + axis[1][1] * dir.y + axis[1][2] * dir.z;
	const float up = axis[2][0] * dir.x + axis[2][1] * dir.y + axis[2][2] * dir.z;
	// A zero direction or a non-finite one has no texel; the clamps below then pick a corner
	// without an out-of-range conversion.
	const float columnF = (1.0f - left / forward) * size * 0.5f;
	const float rowF = (1.0f - up / forward) * size * 0.5f;
	int column = 0;
	// A direction on the far edge has left equal to -forward, which gives exactly size, one past
	// the last column.
	if (columnF >= static_cast<float>(size - 1)) {
		column = size - 1;
	} else if (columnF > 0.0f) {
		column = static_cast<int>(columnF);
	}
	int row = 0;
	if (rowF >= static_cast<float>(size - 1)) {
		row = size - 1;
	} else if (rowF > 0.0f) {
		row = static_cast<int>(rowF);
	}
	std::memcpy(rgba, faces[face] + (static_cast<size_t>(row) * size + column) * 4u, 4);
}

void R_MakeAmbientMap_f(const kaCmdArgs &args) {
	const int argc = args.Argc();
	int outSize = 32;
	if (argc == 3) {
		outSize = ParseCount(args.Argv(2));
		// Clamped instead of refused, so unreadable text gives 2. At least 2 is needed because the
		// texel positions divide by outSize - 1.
		outSize = outSize < 2 ? 2 : (outSize > 256 ? 256 : outSize);
	} else if (argc != 2) {
		common->Printf("USAGE: ambientshot <basename> [size]\n");
		return;
	}
	for (int i = 0; i < 6; i++) {
		std::memcpy(cubeAxis[i], cubeFaces[i].axis, sizeof(cubeAxis[i]));
	}
	uint8_t *faces[6] = {};
	int size = 0;
	bool loaded = true;
	for (int i = 0; i < 6 && loaded; i++) {
		kaStr name = "env/";
		name += args.Argv(1);
		name += cubeFaces[i].suffix;
		common->Printf("loading %s\n", name.c_str());
		UpdateScreen();
		int width = 0;
		int height = 0;
		R_LoadImage(name.c_str(), &faces[i], &width, &height, nullptr, false);
		if (faces[i] == nullptr) {
			common->Printf("failed.\n");
			loaded = false;
			break;
		}
		// The first face sets the size that the other five must match, since the sampler takes one
		// size for all faces.
		if (i == 0) {
			size = width;
		}
		if (width != height || width != size) {
			common->Printf("%s is %ix%i, expected %ix%i.\n", name.c_str(), width, height, size, size);
			loaded = false;
		}
	}
	if (loaded) {
		std::vector<uint8_t> out(static_cast<size_t>(outSize) * outSize * 4u);
		// Cosines of the cone around the texel's direction: 0.25 accepts samples within about 75.5
		// degrees for the ambient map, 0.95 within about 18.2 degrees for the specular map.
		const float limits[2] = {0.25f, 0.95f};
		const char *const parts[2] = {"_amb", "_spec"};
		for (int pass = 0; pass < 2; pass++) {
			for (int i = 0; i < 6; i++) {
				const float(&axis)[3][3] = cubeFaces[i].axis;
				for (int r = 0; r < outSize; r++) {
					for (int c = 0; c < outSize; c++) {
						// s and t run from 1 at the first texel to -1 at the last, so border
						// texels lie exactly on the cube's edges. The same directions are
						// therefore sampled on both faces that meet there.
						const float s = 1.0f - 2.0f * static_cast<float>(c) / static_cast<float>(outSize - 1);
						const float t = 1.0f - 2.0f * static_cast<float>(r) / static_cast<float>(outSize - 1);
						kaVec3 dir(axis[0][0] + s * axis[1][0] + t * axis[2][0], axis[0][1] + s * axis[1][1] + t * axis[2][1],
						           axis[0][2] + s * axis[1][2] + t * axis[2][2]);
						if (dir.Length() > 0.0f) {
							dir.Normalize();
						}
						float sum[3] = {0.0f, 0.0f, 0.0f};
						// Counts accepted samples only, so each texel averages exactly 1000. The
						// narrow specular cone covers 2.5 percent of all directions and needs
						// about 40 candidates for each accepted one, against fewer than 3 for the
						// ambient cone. At the default size that is 12288 texels over both maps,
						// so the command is slow.
						for (int accepted = 0; accepted < 1000;) {
							kaVec3 test;
							// The mask gives 0 to 32767 whatever RAND_MAX is, which scales to -1
							// to 1.
							test.x = (std::rand() & 0x7fff) * 2.0f / 32767.0f - 1.0f;
							test.y = (std::rand() & 0x7fff) * 2.0f / 32767.0f - 1.0f;
							test.z = (std::rand() & 0x7fff) * 2.0f / 32767.0f - 1.0f;
							const float length = test.Length();
							// Points outside the unit sphere are dropped because normalizing the
							// whole cube would crowd directions towards its corners. A zero vector
							// has no direction to normalize.
							if (length > 1.0f || length == 0.0f) {
								continue;
							}
							test.Normalize();
							if (test * dir <= limits[pass]) {
								continue;
							}
							uint8_t texel[4];
							R_SampleCubeMap(test, size, faces, texel);
							sum[0] += texel[0];
							sum[1] += texel[1];
							sum[2] += texel[2];
							accepted++;
						}
						uint8_t *pixel = &out[(static_cast<size_t>(r) * outSize + c) * 4u];
						// The sum is at most 255000, which a float holds exactly, so the mean fits
						// a byte; the fraction is cut off.
						pixel[0] = static_cast<uint8_t>(sum[0] / 1000.0f);
						pixel[1] = static_cast<uint8_t>(sum[1] / 1000.0f);
						pixel[2] = static_cast<uint8_t>(sum[2] / 1000.0f);
						pixel[3] = 255;
					}
				}
				kaStr name = "env/";
				name += args.Argv(1);
				name += parts[pass];
				name += cubeFaces[i].suffix;
				common->Printf("writing %s\n", name.c_str());
				UpdateScreen();
				R_WriteTGA(name.c_str(), out.data(), outSize, outSize, false, "fs_savepath");
			}
		}
	}
	// Also reached when loading stopped early, so faces loaded before the failure are released.
	for (uint8_t *face : faces) {
		R_StaticFree(face);
	}
}

void R_BakeReflectionProbes_f(const kaCmdArgs &args) {
	const int argc = args.Argc();
	if (argc > 3) {
		common->Printf("usage: bakeReflectionProbes [size] [blends]\n");
		return;
	}
	const int size = argc >= 2 ? ParseCount(args.Argv(1)) : 256;
	// size & (size - 1) is zero only for a power of two: 128 & 127 is 0, but 96 & 95 is 64.
	// Unreadable text reads as 0 and fails the lower bound.
	if (size < 16 || size > kBakeMaxSize || (size & (size - 1)) != 0) {
		common->Printf("bakeReflectionProbes: size must be a power of two from 16 to %i\n", kBakeMaxSize);
		return;
	}
	int blends = argc >= 3 ? ParseCount(args.Argv(2)) : 1;
	blends = blends < 1 ? 1 : (blends > 256 ? 256 : blends);
	if (tr.primaryWorld == nullptr || tr.primaryView == nullptr) {
		common->Printf("bakeReflectionProbes: no map is being rendered\n");
		return;
	}
	// Collected before any capture, because the sharing test below needs the full list. It also
	// holds lights that are skipped later.
	std::vector<kaRenderLightLocal *> probes;
	for (int i = 0; i < tr.primaryWorld->lightDefs.Num(); i++) {
		kaRenderLightLocal *light = tr.primaryWorld->lightDefs[i];
		const kaMaterial *material = light != nullptr ? LightMaterial(*light) : nullptr;
		if (material != nullptr && material->SpecularProbe().present && !material->IsDefaulted()) {
			probes.push_back(light);
		}
	}
	if (probes.empty()) {
		common->Printf("bakeReflectionProbes: the map has no reflection probe lights\n");
		return;
	}
	int baked = 0;
	{
		// The enclosing block ends before the summary is printed, so the cvars are back to their
		// old values by then.
		const BakeOverrides overrides;
		const renderView_s baseView = tr.primaryView->request;
		for (kaRenderLightLocal *light : probes) {
			const kaMaterial *material = LightMaterial(*light);
			const char *probeName = material->GetName();
			kaImage *image = material->SpecularProbe().cubeImage;
			if (image == nullptr || material->SpecularProbe().cubeKind != CF_NATIVE) {
				common->Printf("bakeReflectionProbes: skipped %s: only a cubeMap probe can be baked\n", probeName);
				continue;
			}
			if (!light->parms.isPointLight) {
				common->Printf("bakeReflectionProbes: skipped %s: a probe is a point light\n", probeName);
				continue;
			}
			// The light counts itself, so 2 means another light uses the same cube map. Files are
			// named after the image, and a second bake would overwrite the first.
			int sharing = 0;
			for (const kaRenderLightLocal *other : probes) {
				sharing += LightMaterial(*other)->SpecularProbe().cubeImage == image ? 1 : 0;
			}
			if (sharing >= 2) {
				common->Printf("bakeReflectionProbes: skipped %s: %i probe lights share its cube map\n", probeName,
				               sharing);
				continue;
			}
			renderView_s view = baseView;
			CubeView(view);
			view.origin.x = light->parms.origin.x;
			view.origin.y = light->parms.origin.y;
			view.origin.z = light->parms.origin.z;
			const kaMat3 &lightAxis = light->parms.axis;
			bool complete = true;
			for (int f = 0; f < 6 && complete; f++) {
				float axis[3][3];
				// The face axes are given in the light's own frame, and this turns them into world
				// space. If the light's first axis is (0, 1, 0), the +x face with forward (1, 0,
				// 0) looks along (0, 1, 0).
				for (int v = 0; v < 3; v++) {
					const float *a = cubeFaces[f].axis[v];
					for (int k = 0; k < 3; k++) {
						axis[v][k] = a[0] * lightAxis[0][k] + a[1] * lightAxis[1][k] + a[2] * lightAxis[2][k];
					}
				}
				SetFaceAxis(view, axis);
				kaStr file = image->GetName();
				file += cubeFaces[f].suffix;
				tr.TakeScreenshot(size, size, file.c_str(), blends, &view);
				// Six captures in one command would otherwise fill the frame's memory.
				R_ToggleSmpFrame();
				vertexCache.EndFrame();
				R_RendererUpload_EndFrame();
				complete = !r_screenshotCaptureFailed;
			}
			// Leaving before Reload keeps the image in memory as it was, instead of loading a mix
			// of new and old faces.
			if (!complete) {
				common->Warning("bakeReflectionProbes: %s capture is incomplete; probe was not reloaded", probeName);
				continue;
			}
			kaStr first = image->GetName();
			first += cubeFaces[0].suffix;
			kaStr osPath;
			// Only the first face is compared and stands for all six. A mismatch gives a warning,
			// and the image is still reloaded and counted.
			if (fileSystem == nullptr || !BakeLoadsFromSavePath(first.c_str(), osPath)) {
				common->Warning("bakeReflectionProbes: %s does not load from the bake at %s: another copy loads first, "
				                "or the save path is not writable",
				                probeName, osPath.c_str());
			}
			image->Reload(true);
			common->Printf("bakeReflectionProbes: %s at (%.1f %.1f %.1f) -> %s_*.tga\n", probeName,
			               light->parms.origin.x, light->parms.origin.y, light->parms.origin.z, image->GetName());
			baked++;
		}
	}
	// The total includes the probes that were skipped.
	common->Printf("bakeReflectionProbes: baked %i of %i probes at %ix%i\n", baked, static_cast<int>(probes.size()),
	               size, size);
}
