// What each post effect must read and write after the scene is drawn, as bare passes (BarePasses.h)
// at the window's size: the same passes, the same texture reads per pixel from textures of the same
// formats and sizes, into targets of the same sizes and formats, ending in the window, with none of
// the effect's arithmetic beyond a weighted sum. The scene's colour and depth are what the bare frame
// drew into its RGBA16F target, for the effects whose scene the engine draws into one; the haze is
// drawn over the window, as the engine's is, from a copy of the window's depth.

#pragma once

#include <memory>
#include <vector>

#include "BarePasses.h"

namespace barePasses {

enum bareEffect_t { BARE_TAA, BARE_BLOOM, BARE_SSAO, BARE_VOLUMETRIC, BARE_EFFECTS };

inline const char *BareEffectName(int effect) {
	static const char *const names[BARE_EFFECTS] = {"taa", "bloom", "ssao", "volumetric"};
	return names[effect];
}

// Whether the effect reads the scene from an RGBA16F target; otherwise the scene is drawn into the
// window and its depth copied for the passes.
inline bool BareEffectDrawsIntoTarget(int effect) { return effect != BARE_VOLUMETRIC; }

// The textures and passes of one effect; the window is the last pass's target.
struct bareEffectPasses_t {
	std::vector<std::unique_ptr<texture_t>> textures;
	std::vector<pass_t> passes;
	bool built = false;

	const texture_t *Texture(int width, int height) {
		textures.push_back(std::make_unique<texture_t>(MakeTexture(width, height, false)));
		return textures.back().get();
	}
	void Pass(std::vector<read_t> reads, const texture_t *target, int width, int height, bool over = false) {
		pass_t pass;
		pass.reads = std::move(reads);
		pass.target = target;
		pass.width = width;
		pass.height = height;
		pass.over = over;
		passes.push_back(pass);
	}
	bareEffectPasses_t() = default;
	bareEffectPasses_t(const bareEffectPasses_t &) = delete;
	bareEffectPasses_t &operator=(const bareEffectPasses_t &) = delete;
	~bareEffectPasses_t() {
		for (pass_t &pass : passes) {
			if (pass.program != 0) {
				glDeleteProgram(pass.program);
			}
		}
		for (auto &t : textures) {
			FreeTexture(*t);
		}
	}
};

inline std::unique_ptr<bareEffectPasses_t> MakeBareEffect(int effect, const texture_t *scene, const texture_t *depth) {
	auto e = std::make_unique<bareEffectPasses_t>();
	const int w = scene->width, h = scene->height;
	switch (effect) {
		case BARE_TAA: {
			// The resolve: the scene's 3 x 3 and their depths, five taps of last frame's history, into
			// this frame's history; then its present, unsharpened.
			const texture_t *history = e->Texture(w, h);
			const texture_t *output = e->Texture(w, h);
			e->Pass({{scene, 9}, {depth, 9}, {history, 5}}, output, w, h);
			e->Pass({{output, 1}}, nullptr, w, h);
			break;
		}
		case BARE_BLOOM: {
			// Level 0 at full size: the bright pass and a two-pass nine-tap blur; each smaller level a
			// four-tap downsample and the same blur; the composite reads the scene and the five levels.
			std::vector<read_t> composite = {{scene, 1}};
			const texture_t *source = scene;
			int lw = w, lh = h;
			for (int level = 0; level < 5; level++) {
				const texture_t *ping = e->Texture(lw, lh);
				const texture_t *pong = e->Texture(lw, lh);
				e->Pass({{source, level == 0 ? 1 : 4}}, ping, lw, lh);
				e->Pass({{ping, 9}}, pong, lw, lh);
				e->Pass({{pong, 9}}, ping, lw, lh);
				composite.push_back({ping, 1});
				source = ping;
				lw = (lw + 1) / 2;
				lh = (lh + 1) / 2;
			}
			e->Pass(composite, nullptr, w, h);
			break;
		}
		case BARE_SSAO: {
			// Half-size occlusion: the centre, four neighbours for the normal, twenty samples and the
			// centre again, all depth; a two-pass nine-tap blur keyed on depth; the composite darkens
			// the scene by the occlusion.
			const int hw = (w + 1) / 2, hh = (h + 1) / 2;
			const texture_t *occlusion = e->Texture(hw, hh);
			const texture_t *filter = e->Texture(hw, hh);
			e->Pass({{depth, 26}}, occlusion, hw, hh);
			e->Pass({{depth, 10}, {occlusion, 9}}, filter, hw, hh);
			e->Pass({{depth, 10}, {filter, 9}}, occlusion, hw, hh);
			e->Pass({{scene, 1}, {occlusion, 1}}, nullptr, w, h);
			break;
		}
		default: {
			// The haze over the window: a 3 x 3 of the half-size scatter buffer and the depths of the
			// centre and of each tap, blended over the scene by its transmittance.
			const texture_t *scatter = e->Texture((w + 1) / 2, (h + 1) / 2);
			e->Pass({{depth, 10}, {scatter, 9}}, nullptr, w, h, true);
			break;
		}
	}
	bool ok = true;
	for (pass_t &pass : e->passes) {
		ok = ok && BuildPass(pass);
	}
	e->built = ok;
	return e;
}

} // namespace barePasses
