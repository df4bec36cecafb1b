// The drawing half of the HUD element: vertices coloured for the host's blends, neighbouring
// artwork merged into few geometries, and the draw in primitive order.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ui/retained/controls/HudElement.h"
#include "ui/retained/runtime/Runtime.h"

namespace velmor::ui {

namespace {

Rml::byte Byte(double v) {
	// Clamped before rounding, so a bright tint saturates instead of wrapping; 0.5 becomes 128.
	return static_cast<Rml::byte>(std::lround(255.0 * std::min(std::max(v, 0.0), 1.0)));
}

// Generated artwork needs no texture of its own, so neighbours can share one geometry. Everything
// else is drawn entry by entry.
bool Batchable(const HudElement::Entry &e) {
	return e.primitive.generated && e.primitive.artwork.Length() > 0;
}

} // namespace

void Append(const HudPrimitive &primitive, const VectorMesh &mesh, PathBlend blend, const VectorPoint &offset,
            Rml::Mesh &out) {
	const double o = std::min(std::max(static_cast<double>(primitive.color[3]), 0.0), 1.0);
	const double tr = primitive.color[0], tg = primitive.color[1], tb = primitive.color[2];
	const bool artwork = primitive.artwork.Length() > 0;
	// Taken before any vertex is added: with 4 vertices already in out, the mesh's index 2 becomes
	// 6.
	const int base = static_cast<int>(out.vertices.size());
	out.vertices.reserve(out.vertices.size() + mesh.vertices.size());
	for (size_t i = 0; i < mesh.vertices.size(); i++) {
		const VectorVertex &v = mesh.vertices[i];
		const double r = tr * v.colour.r * o, g = tg * v.colour.g * o, b = tb * v.colour.b * o, a = v.colour.a * o;
		Rml::ColourbPremultiplied colour;
		switch (blend) {
		case PathBlend::Additive:
			// Zero alpha lets premultiplied blending add the colour without dimming what is behind
			// it. Additive and normal meshes can therefore share a geometry.
			colour = {Byte(r), Byte(g), Byte(b), 0};
			break;
		case PathBlend::Multiply:
			// Fades to white, not black, as coverage falls: r = 0.1 with a = 0.25 gives 0.85, and
			// zero coverage gives 1, which leaves a multiplied backdrop as it was.
			colour = {Byte(r + 1.0 - a), Byte(g + 1.0 - a), Byte(b + 1.0 - a), Byte(a)};
			break;
		case PathBlend::Normal:
		default:
			colour = {Byte(r), Byte(g), Byte(b), Byte(a)};
			break;
		}
		Rml::Vector2f st(0.0f, 0.0f);
		if (!artwork) {
			// Reads the vertex number as the quad's corner, so an image's mesh must hold the four
			// corners in the order Prepare pushes them. Corner 2 gets st[2], st[3].
			st.x = i == 1 || i == 2 ? primitive.st[2] : primitive.st[0];
			st.y = i == 0 || i == 1 ? primitive.st[1] : primitive.st[3];
		}
		out.vertices.push_back({Rml::Vector2f(static_cast<float>(v.position.x + offset.x),
		                                      static_cast<float>(v.position.y + offset.y)),
		                        colour, st});
	}
	out.indices.reserve(out.indices.size() + mesh.indices.size());
	for (const int32_t index : mesh.indices) {
		out.indices.push_back(base + index);
	}
}

// Rebuilds the draw list in primitive order. A draw whose first is RUN covers the entries runFirst
// to runLast; any other value is the index of a single entry. A run keeps its uploaded geometries
// only if an old run had the same two ends and none of its entries is dirty.
void HudElement::Batch() {
	batched = true;
	std::vector<BatchedDraw> old = std::move(draws);
	draws.clear();
	std::map<std::pair<uint64_t, uint64_t>, size_t> oldRuns;
	for (size_t k = 0; k < old.size(); k++) {
		if (old[k].first == RUN) {
			oldRuns.emplace(std::make_pair(old[k].runFirst, old[k].runLast), k);
		}
	}
	Rml::RenderManager *manager = GetRenderManager();
	for (size_t i = 0; i < entries.size();) {
		if (!Batchable(entries[i])) {
			BatchedDraw single;
			single.first = i;
			draws.push_back(std::move(single));
			i++;
			continue;
		}
		// Steady and changing entries never share a run, so a neighbour that changes often does
		// not force the steady ones to be uploaded again.
		const bool steady = entries[i].stable > STATIC_AFTER;
		size_t last = i;
		bool dirty = entries[i].dirty;
		while (last + 1 < entries.size() && Batchable(entries[last + 1]) &&
		       (entries[last + 1].stable > STATIC_AFTER) == steady) {
			last++;
			dirty = dirty || entries[last].dirty;
		}
		BatchedDraw run;
		run.runFirst = i;
		run.runLast = last;
		const auto reusable = dirty ? oldRuns.end() : oldRuns.find({i, last});
		if (reusable != oldRuns.end()) {
			run.geometries = std::move(old[reusable->second].geometries);
			run.multiply = std::move(old[reusable->second].multiply);
		} else if (manager != nullptr) {
			Rml::Mesh pending;
			bool pendingMultiply = false;
			const auto flush = [&] {
				if (!pending.indices.empty()) {
					run.geometries.push_back(manager->MakeGeometry(std::move(pending)));
					run.multiply.push_back(pendingMultiply);
					if (statistics != nullptr) {
						statistics->uploads++;
					}
				}
				pending = Rml::Mesh();
			};
			for (size_t j = i; j <= last; j++) {
				const Entry &e = entries[j];
				if (e.compiled == nullptr) {
					continue;
				}
				for (size_t m = 0; m < e.compiled->meshes.size(); m++) {
					const VectorMesh &mesh = e.compiled->meshes[m];
					if (mesh.indices.empty()) {
						continue;
					}
					const bool multiply = e.compiled->blends[m] == PathBlend::Multiply;
					// Multiply meshes are drawn with another texture, so a change of kind ends the
					// geometry; meshes are not reordered to avoid this. A mesh larger than
					// BATCH_VERTICES is still added whole, in a geometry of its own.
					if (!pending.vertices.empty() && (multiply != pendingMultiply ||
					                                  pending.vertices.size() + mesh.vertices.size() > BATCH_VERTICES)) {
						flush();
					}
					pendingMultiply = multiply;
					Append(e.primitive, mesh, e.compiled->blends[m], e.offset, pending);
				}
			}
			flush();
		}
		// The run now matches its entries, so the next Batch may reuse it until Prepare marks one
		// of them again.
		for (size_t j = i; j <= last; j++) {
			entries[j].dirty = false;
		}
		draws.push_back(std::move(run));
		i = last + 1;
	}
	// What was not moved over is released with the old list.
}

const Rml::Texture &HudElement::MultiplyTexture(Rml::RenderManager &manager) {
	// Loaded at the first multiply draw and kept; while the handle tests false, each call loads
	// again.
	if (!multiplyTexture) {
		multiplyTexture = manager.LoadTexture("material:tz-blend-multiply", "");
	}
	return multiplyTexture;
}

void HudElement::OnRender() {
	Rml::RenderManager *manager = GetRenderManager();
	if (!prepared || statistics == nullptr || manager == nullptr) {
		return;
	}
	const Rml::RenderState saved = manager->GetState();
	// The vertices are already in viewport pixels, so an inherited transform would move them
	// twice. The saved state is put back at the end.
	manager->SetTransform(nullptr);
	if (!batched) {
		Batch();
	}
	const Rml::Vector2f origin(0.0f, 0.0f);
	for (const BatchedDraw &draw : draws) {
		if (draw.first == RUN) {
			for (size_t g = 0; g < draw.geometries.size(); g++) {
				if (draw.multiply[g]) {
					draw.geometries[g].Render(origin, MultiplyTexture(*manager));
				} else {
					draw.geometries[g].Render(origin);
				}
			}
			continue;
		}
		Entry &e = entries[draw.first];
		if (e.compiled == nullptr) {
			continue;
		}
		// Uploaded at the first draw and kept until Prepare clears the list. Empty meshes are
		// uploaded too, so that index m still finds its blend.
		if (e.geometries.empty()) {
			for (size_t m = 0; m < e.compiled->meshes.size(); m++) {
				Rml::Mesh mesh;
				Append(e.primitive, e.compiled->meshes[m], e.compiled->blends[m], e.offset, mesh);
				e.geometries.push_back(manager->MakeGeometry(std::move(mesh)));
				statistics->uploads++;
			}
		}
		for (size_t m = 0; m < e.geometries.size(); m++) {
			if (e.compiled->blends[m] == PathBlend::Multiply) {
				e.geometries[m].Render(origin, MultiplyTexture(*manager));
			} else {
				e.geometries[m].Render(origin, e.texture);
			}
		}
	}
	for (const Entry &e : entries) {
		if (e.primitive.artwork.Length() > 0) {
			statistics->vectorElements++;
		}
	}
	manager->SetState(saved);
}

} // namespace velmor::ui
