// Frame recording and replay: a rendered frame whose every host step was recorded is drawn again
// on the next frames straight from the record, one host call per command, with the live opacities,
// image sampling windows and backdrop values read anew. Whatever the replay cannot reproduce ends
// the attempt before anything is drawn, and the frame is rendered and recorded again.

#include <cmath>

#include "ui/retained/render/Renderer.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui::detail {

namespace {

bool Glitch(const Renderer::FrameCommand &command) {
	return command.glitch != nullptr && command.streak == 0.0f;
}

// A glitch whose dither and strength are both off shows nothing.
bool IdleGlitch(const Renderer::FrameCommand &command) {
	return Glitch(command) && !((*command.glitch)[0] > 0.0f) && !((*command.glitch)[1] > 0.0f);
}

bool Narrowed(double value, float &out) {
	// A finite double beyond the float range narrows to infinity.
	out = static_cast<float>(value);
	return std::isfinite(out);
}

} // namespace

void Renderer::BeginFrame(int32_t width, int32_t height) {
	SetViewportSize(width, height);
	failure = false;
}

bool Renderer::SampledCoordinates(const FrameCommand &command, size_t vertex, float &u, float &v) {
	const std::array<double, 4> &r = *command.sampling.rectangle;
	const double width = r[2], height = r[3];
	// The sampled window is centred on (x + 0.5, y + 0.5) in texture space.
	const double a = r[0] + 0.5 - 0.5 * width;
	const double b = r[1] + 0.5 - 0.5 * height;
	const std::array<float, 2> &local = command.localCoordinates[vertex];
	return Narrowed(a + static_cast<double>(local[0]) * width, u) && Narrowed(b + static_cast<double>(local[1]) * height, v);
}

bool Renderer::ReplayAllowed() {
	if (!replayable) {
		return false;
	}
	bool allowed = true;
	for (const FrameCommand &command : recordedFrame) {
		if (command.isLinearMask) {
			allowed = command.sharedLinearMask != nullptr && host.CanDrawLinearMask() && host.CanCompositeMaskedLayer();
		} else if (command.meshOpacity) {
			allowed = host.CanDrawMeshOpacity(command.mesh, command.revision);
		} else if (command.sampling.rectangle != nullptr) {
			// A document may animate the window to values that have no texture coordinates.
			allowed = command.localCoordinates.size() == command.vertices.size();
			for (size_t i = 0; allowed && i < command.vertices.size(); i++) {
				float u = 0.0f, v = 0.0f;
				allowed = SampledCoordinates(command, i, u, v);
			}
		}
		if (!allowed) {
			StopRecording();
			return false;
		}
	}
	return true;
}

bool Renderer::Replay() {
	// 1. The backdrop effects that need a slot of their own get one now, before anything is drawn.
	replaySlots.clear();
	const auto releaseTemporary = [this] {
		for (const uint32_t slot : replaySlots) {
			ReleaseSlot(slot);
		}
		replaySlots.clear();
	};
	for (const FrameCommand &command : recordedFrame) {
		if (!command.backdrop) {
			continue;
		}
		const Bounds &c = command.compositeBounds;
		const bool whole = command.opacity == 1.0f && command.streak == 0.0f && c.x <= 0.0f && c.y <= 0.0f &&
		                   double(c.x) + c.width >= double(viewportWidth) &&
		                   double(c.y) + c.height >= double(viewportHeight);
		bool direct = IdleGlitch(command);
		if (!direct && whole) {
			direct = Glitch(command) ? host.CanGlitchBackdropDirect(command.backdropBounds)
			                         : host.CanSoftenBackdropDirect(command.blur, command.saturation, command.backdropBounds);
		}
		uint32_t slot = 0;
		if (!direct) {
			slot = AllocateSlot(true);
			if (slot == 0 || !replayable) {
				if (slot != 0) {
					replaySlots.push_back(slot);
				}
				releaseTemporary();
				host.EndLayer(0);
				// The failed claim belongs to the replay: the frame rendered now must still draw.
				failure = false;
				return false;
			}
		}
		replaySlots.push_back(slot);
	}
	// 2.
	host.EndLayer(0);
	// 3. Every slot a command composites from must still hold this renderer's cached content.
	for (const FrameCommand &command : recordedFrame) {
		if (command.slot == 0) {
			continue;
		}
		if (leases == nullptr || command.slot >= COMPOSITION_LEASES || (*leases)[command.slot].renderer != this ||
		    !(*leases)[command.slot].cached) {
			releaseTemporary();
			StopRecording();
			return false;
		}
	}
	// 4. The commands in recorded order.
	const uint64_t frame = host.RenderFrame();
	size_t backdrop = 0;
	for (const FrameCommand &command : recordedFrame) {
		if (command.backdrop) {
			const uint32_t slot = replaySlots[backdrop++];
			// An idle glitch counts as a fallback.
			bool done = false;
			if (slot != 0) {
				if (Glitch(command)) {
					const std::array<float, 3> &g = *command.glitch;
					done = !IdleGlitch(command) && host.GlitchBackdrop(slot, g[0], g[1], g[2], command.backdropBounds);
				} else if (command.streak > 0.0f) {
					done = host.StreakBackdrop(slot, command.streak, command.backdropBounds);
				} else {
					done = host.SoftenBackdrop(slot, command.blur, command.saturation, command.backdropBounds);
				}
				host.CompositeLayer(slot, 0, command.opacity, command.compositeBounds);
				statistics->layersMaterialised++;
			} else {
				if (IdleGlitch(command)) {
				} else if (Glitch(command)) {
					const std::array<float, 3> &g = *command.glitch;
					done = host.GlitchBackdropDirect(g[0], g[1], g[2], command.backdropBounds);
				} else {
					done = host.SoftenBackdropDirect(command.blur, command.saturation, command.backdropBounds);
				}
				statistics->compositesWithoutLayer++;
			}
			if (done) {
				statistics->backdropComposites++;
			} else {
				statistics->backdropFallbacks++;
			}
			statistics->layerComposites++;
		} else if (command.meshOpacity) {
			const float opacity = command.liveOpacity != nullptr ? *command.liveOpacity : command.opacity;
			const auto start = HostDrawStart();
			host.DrawMeshOpacity(command.mesh, command.revision, opacity);
			HostDrawEnd(start);
			const std::vector<Vertex> &vertices = command.submission != nullptr ? command.submission->vertices : command.vertices;
			const std::vector<int> &indices = command.submission != nullptr ? command.submission->indices : command.indices;
			statistics->draws++;
			statistics->verticesDrawn += vertices.size();
			statistics->indicesDrawn += indices.size();
			statistics->compositesWithoutLayer++;
			statistics->layerComposites++;
		} else if (command.slot != 0) {
			(*leases)[command.slot].frame = frame;
			for (CachedLayer &entry : layerCache) {
				if (entry.slot == command.slot) {
					MarkCacheUsed(entry);
				}
			}
			if (command.isLinearMask) {
				const auto start = HostDrawStart();
				host.DrawLinearMask(command.slot, *command.sharedLinearMask, command.compositeBounds, command.opacity);
				HostDrawEnd(start);
				statistics->draws++;
				statistics->verticesDrawn += 4;
				statistics->indicesDrawn += 6;
				statistics->directMasks++;
			} else {
				const float opacity = command.liveOpacity != nullptr ? *command.liveOpacity : command.opacity;
				host.CompositeLayer(command.slot, 0, opacity, command.compositeBounds);
			}
			statistics->layerComposites++;
			statistics->cachedLayersUsed++;
		} else {
			const ImageSampling none;
			const bool live = command.liveOpacity != nullptr && command.baseColours.size() == command.vertices.size() &&
			                  command.submission == nullptr;
			const bool sampled = command.sampling.rectangle != nullptr && command.submission == nullptr;
			if (!live && !sampled) {
				if (command.submission != nullptr) {
					DrawNow(command.submission->vertices, command.submission->indices, command.texture, command.mesh,
					        command.revision, nullptr, none);
				} else {
					DrawNow(command.vertices, command.indices, command.texture, command.mesh, command.revision, nullptr,
					        none);
				}
				continue;
			}
			replayVertices = command.vertices;
			if (live) {
				const float value = *command.liveOpacity;
				for (size_t i = 0; i < replayVertices.size(); i++) {
					const std::array<float, 4> &base = command.baseColours[i];
					replayVertices[i].r = base[0] * value;
					replayVertices[i].g = base[1] * value;
					replayVertices[i].b = base[2] * value;
					replayVertices[i].a = base[3] * value;
				}
			}
			if (sampled) {
				// Checked finite by ReplayAllowed.
				for (size_t i = 0; i < replayVertices.size(); i++) {
					SampledCoordinates(command, i, replayVertices[i].u, replayVertices[i].v);
				}
			}
			DrawNow(replayVertices, command.indices, command.texture, command.mesh, command.revision, nullptr, none);
		}
	}
	// 5.
	releaseTemporary();
	statistics->framesReplayed++;
	statistics->reusedGeometryBytes = savedTrackedBytes;
	EndFrame();
	return true;
}

void Renderer::RenderFrame(bool record, const std::function<void()> &render) {
	DropRecording();
	recording = record;
	render();
	EndFrame();
	if (recording && !failure && statistics->caretLegacyTexts == 0) {
		replayable = true;
		recording = false;
	} else {
		DropRecording();
	}
	savedTrackedBytes = statistics->reusedGeometryBytes;
}

} // namespace velmor::ui::detail
