// The geometry the particle kinds write into their segment's surface, their vertex colour, and the
// burn and motion trails.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effects/Effect.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/math/Angles.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/models/Model.h"
#include "renderer/world/RenderWorld.h"

namespace {

// Upper bound on the diagnostic lines PrepareRender may print over the life of the process.
const int MAX_RENDER_DROPS = 256;
// Compared with a squared length, so it stands for a side vector 0.0001 units long.
const float SIDE_EPSILON = 1e-8f;
// Also a squared length: the motion trail treats a side vector of 0.001 units or less as having no
// direction.
const float TRAIL_EPSILON = 1e-6f;

// Shared by every particle of the process and never reset here, so the cap on printed lines holds
// across effects and maps.
int geometryRenderDrops = 0;

// The value must be 2 or more: at 1 the variable is on but these lines stay silent.
bool GeometryRenderDropsOn() {
	if (cvarSystem == nullptr) {
		return false;
	}
	// The renderer registers the variable; a program without it prints nothing.
	const kaCVar *v = cvarSystem->Find("vuz_frameCounters");
	return v != nullptr && v->GetInteger() > 1;
}

// Saturated, so an over-bright channel stays bright instead of wrapping; not a number is 0.
unsigned char GeometryColourByte(float v) {
	if (!(v > 0.0f)) {
		return 0;
	}
	if (v >= 255.0f) {
		return 255;
	}
	// Rounds to the nearest step: 127.5 becomes 128. The tests above have already removed what
	// would not fit a byte, so the cast cannot overflow.
	return static_cast<unsigned char>(std::floor(v + 0.5f));
}

// The three dot products give the components of v along the rows of axis. For a rotation this
// undoes v * axis, so it takes a world direction into the effect's frame.
kaVec3 GeometryIntoAxis(const kaVec3 &v, const kaMat3 &axis) {
	return kaVec3(v * axis[0], v * axis[1], v * axis[2]);
}

// Writers ask for their whole vertex and index need before touching the surface, so a full surface
// drops a complete shape and never holds half of one. A request for no indexes passes even when
// the surface has no index array.
bool GeometryHasRoom(const srfTriangles_s *tri, int verts, int indexes) {
	return tri->verts != nullptr && tri->numVerts >= 0 && tri->numIndexes >= 0 &&
	       tri->vertCapacity - tri->numVerts >= verts && (indexes == 0 || (tri->indexes != nullptr &&
	                                                                      tri->indexCapacity - tri->numIndexes >= indexes));
}

// The colour is unpacked in the byte order HandleTint packs it, red from the low byte. The two
// must change together.
void GeometrySetVert(kaDrawVert &v, const kaVec3 &xyz, uint32_t colour, const kaVec3 &normal, float s, float t) {
	v.xyz = xyz;
	v.color[0] = static_cast<unsigned char>(colour);
	v.color[1] = static_cast<unsigned char>(colour >> 8);
	v.color[2] = static_cast<unsigned char>(colour >> 16);
	v.color[3] = static_cast<unsigned char>(colour >> 24);
	v.normal = normal;
	v.auxBytes[0] = v.auxBytes[1] = v.auxBytes[2] = v.auxBytes[3] = 0;
	v.tangents[0].Set(0.0f, 1.0f, 0.0f);
	v.tangents[1].Set(0.0f, 0.0f, 1.0f);
	v.st.Set(s, t);
}

// Advances numIndexes itself but leaves numVerts alone. Callers raise numVerts after their last
// triangle, so the base index they took stays valid meanwhile.
void GeometryAddIndex(srfTriangles_s *tri, int a, int b, int c) {
	tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(a);
	tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(b);
	tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(c);
}

// Four corners and two triangles; every vertex carries the particle's centre as its normal.
bool GeometryWriteQuad(srfTriangles_s *tri, const kaVec3 &centre, uint32_t colour, const kaVec3 &c1, const kaVec3 &c2,
               const kaVec3 &c3, const kaVec3 &c4) {
	if (!GeometryHasRoom(tri, 4, 6)) {
		return false;
	}
	// The indexes count from the surface's first vertex, not from this quad. With 8 vertices
	// already written, the triangles are 8, 9, 10 and 8, 10, 11.
	const int b = tri->numVerts;
	GeometrySetVert(tri->verts[b + 0], c1, colour, centre, 0.0f, 0.0f);
	GeometrySetVert(tri->verts[b + 1], c2, colour, centre, 1.0f, 0.0f);
	GeometrySetVert(tri->verts[b + 2], c3, colour, centre, 1.0f, 1.0f);
	GeometrySetVert(tri->verts[b + 3], c4, colour, centre, 0.0f, 1.0f);
	GeometryAddIndex(tri, b, b + 1, b + 2);
	GeometryAddIndex(tri, b, b + 2, b + 3);
	tri->numVerts += 4;
	return true;
}

} // namespace

int moParticle::RenderDropsPrinted() {
	return geometryRenderDrops;
}

// Fade takes one of two routes. An additive particle fades by darkening its colour and keeps full
// alpha; the others keep their colour and fade through alpha. With white tints, brightness 1 and a
// fade of 0.5, the additive result is 128 in each colour byte with alpha 255, the other 255 in
// each colour byte with alpha 128.
uint32_t moParticle::HandleTint(const moVUZ *effect, const kaVec4 &tint, float alphaScale) const {
	float b = effect->brightness;
	float alpha;
	if ((flags & PTFLAG_ADDITIVE) != 0) {
		b *= alphaScale * tint.w;
		alpha = 1.0f;
	} else {
		alpha = tint.w * effect->tint.w * alphaScale;
	}
	const uint32_t r = GeometryColourByte(tint.x * effect->tint.x * b * 255.0f);
	const uint32_t g = GeometryColourByte(tint.y * effect->tint.y * b * 255.0f);
	const uint32_t bl = GeometryColourByte(tint.z * effect->tint.z * b * 255.0f);
	const uint32_t a = GeometryColourByte(255.0f * alpha);
	// Red 255, green 128, blue 0 and alpha 255 pack to 0xFF0080FF.
	return r | (g << 8) | (bl << 16) | (a << 24);
}

// The size and rotation arrays must have room for three floats, since three defaults are written
// whatever the kind uses. On false the position, colour and arrays are left unwritten, so a caller
// must return without reading them. A null kindName keeps the kind out of the drop log, and a null
// length skips the length step.
bool moParticle::PrepareRender(const moVUZ *effect, const moParticleTemplate *pt, float time, float alphaScale,
                               const char *kindName, kaVec3 &pos, uint32_t &colour, float *size, float *rotation,
                               kaVec3 *length) {
	float t = 0.0f;
	// Passing false for infinite holds the particle to its own time window.
	if (!GetEvaluationTime(time, t, false)) {
		if (kindName != nullptr && geometryRenderDrops < MAX_RENDER_DROPS && common != nullptr && GeometryRenderDropsOn()) {
			// Raised before printing, so the first line is numbered 1. The last value printed is
			// the life left, negative once the end has passed.
			geometryRenderDrops++;
			common->Printf("VUZ render drop %d: type=%s reason=%s time=%.4f start=%.4f end=%.4f dur=%.4f v0=%.4f "
			               "v1=%.4f\n",
			               geometryRenderDrops, kindName, "eval", time, startTime, endTime, endTime - startTime, t,
			               endTime - time);
		}
		return false;
	}
	// Position takes the caller's time, while the envelopes below take t, the time clamped to the
	// life.
	EvaluatePosition(effect, pt, pos, time);
	float tint[3] = {1.0f, 1.0f, 1.0f};
	float alpha = 1.0f;
	if (pt->tintEnvelope != nullptr) {
		pt->tintEnvelope->Evaluate(tintEnv, t, invDuration, tint);
	}
	if (pt->fadeEnvelope != nullptr) {
		pt->fadeEnvelope->Evaluate(fadeEnv, t, invDuration, &alpha);
	}
	// These defaults stand when the template has no such envelope: unit size, no rotation.
	size[0] = size[1] = size[2] = 1.0f;
	rotation[0] = rotation[1] = rotation[2] = 0.0f;
	if (pt->sizeEnvelope != nullptr) {
		EvaluateSize(pt->sizeEnvelope, t, invDuration, size);
	}
	if (pt->rotateEnvelope != nullptr) {
		EvaluateRotation(pt->rotateEnvelope, t, invDuration, rotation);
	}
	if (length != nullptr) {
		// Without a length envelope a line is one unit long along z.
		length->Set(0.0f, 0.0f, 1.0f);
		if (pt->lengthEnvelope != nullptr) {
			EvaluateLength(pt->lengthEnvelope, t, invDuration, *length);
		}
	}
	colour = HandleTint(effect, kaVec4(tint[0], tint[1], tint[2], alpha), alphaScale);
	return true;
}

// The quad turns with the view: its corners are built from the view's left and up vectors.
bool moSpriteParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
                              srfTriangles_s *tri, float time, float alphaScale) {
	if (pt == nullptr || tri == nullptr || effect == nullptr) {
		return false;
	}
	kaVec3 p;
	uint32_t colour = 0;
	float sz[3];
	float rot[3];
	if (!PrepareRender(effect, pt, time, alphaScale, "sprite", p, colour, sz, rot, nullptr)) {
		return false;
	}
	// The angle goes straight to cos and sin, so it is in radians. An unrotated sprite skips both
	// calls.
	float c = 1.0f;
	float s = 0.0f;
	if (rot[0] != 0.0f) {
		c = std::cos(rot[0]);
		s = std::sin(rot[0]);
	}
	const kaVec3 &left = view[1];
	const kaVec3 &up = view[2];
	// a and b are half diagonals, not half edges. The corners lie at sz[0] and sz[1] from the
	// centre along the two turned axes, so a size of 2 by 2 gives edges of about 2.83 units.
	const kaVec3 a = (left * c - up * s) * sz[0];
	const kaVec3 b = (up * c + left * s) * sz[1];
	return GeometryWriteQuad(tri, p, colour, p - a, p - b, p + a, p + b);
}

// Ignores the view: the quad lies in the plane of the second and third rows of its own rotation
// matrix and can be seen edge on.
bool moOrientedParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &,
                                srfTriangles_s *tri, float time, float alphaScale) {
	if (pt == nullptr || tri == nullptr || effect == nullptr) {
		return false;
	}
	kaVec3 p;
	uint32_t colour = 0;
	float sz[3];
	float rot[3];
	if (!PrepareRender(effect, pt, time, alphaScale, "oriented", p, colour, sz, rot, nullptr)) {
		return false;
	}
	kaMat3 r;
	moAngles(rot[0], rot[1], rot[2]).ToMat3(r);
	// As in the sprite, the two vectors are half diagonals. The minus sign on the first sets the
	// order in which the corners go round.
	const kaVec3 a = r[1] * -sz[0];
	const kaVec3 b = r[2] * sz[1];
	return GeometryWriteQuad(tri, p, colour, p - a, p - b, p + a, p + b);
}

bool moLineParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view, srfTriangles_s *tri,
                            float time, float alphaScale) {
	if (pt == nullptr || tri == nullptr || effect == nullptr) {
		return false;
	}
	kaVec3 p;
	uint32_t colour = 0;
	float sz[3];
	float rot[3];
	kaVec3 len;
	if (!PrepareRender(effect, pt, time, alphaScale, "line", p, colour, sz, rot, &len)) {
		return false;
	}
	if ((flags & PFLAG_LOCKED) == 0) {
		// Spawned in another frame of the effect, like the position.
		len = GeometryIntoAxis(len * initAxis, effect->axis);
	}
	// The line follows the motion: direction from the velocity at this time, size from the length
	// envelope. A length of (0, 0, 4) with velocity (10, 0, 0) is scaled by 4 / 10 to (4, 0, 0). A
	// particle that stands still gets a zero length, which avoids dividing by zero.
	if ((flags & PTFLAG_GENERATED_LINE) != 0) {
		kaVec3 v;
		EvaluateVelocity(effect, v, time);
		const float magnitude = len.Length();
		const float speed = v.Length();
		len = speed > 0.0f ? v * (magnitude / speed) : kaVec3(0.0f, 0.0f, 0.0f);
	}
	const kaVec3 middle = p + len * 0.5f;
	// Perpendicular both to the line and to the ray from its middle to the viewer, so the ribbon
	// turns its flat side to the eye.
	kaVec3 side = len.Cross(view[0] - middle);
	const float sq = side.LengthSqr();
	// Seen end on, the cross product nearly vanishes. It is then left unnormalised, so the ribbon
	// stays thin instead of being scaled by a huge factor.
	if (sq > SIDE_EPSILON) {
		side *= 1.0f / std::sqrt(sq);
	}
	// Added on one edge and subtracted on the other, so sz[0] is half the width: 3 gives a ribbon
	// 6 units wide.
	side *= sz[0];
	if (!GeometryHasRoom(tri, 4, 6)) {
		return false;
	}
	const int b = tri->numVerts;
	GeometrySetVert(tri->verts[b + 0], p + side, colour, p, 0.0f, 0.0f);
	GeometrySetVert(tri->verts[b + 1], p - side, colour, p, 0.0f, 1.0f);
	// The texture runs along the line from 0 to textureScale, which HandleTiling sets from the
	// length.
	GeometrySetVert(tri->verts[b + 2], p + len - side, colour, p, textureScale, 1.0f);
	GeometrySetVert(tri->verts[b + 3], p + len + side, colour, p, textureScale, 0.0f);
	GeometryAddIndex(tri, b, b + 1, b + 2);
	GeometryAddIndex(tri, b, b + 2, b + 3);
	tri->numVerts += 4;
	return true;
}

// Each particle adds one pair of vertices across the view's left axis, and the pairs form a strip.
// A particle that fails to draw adds none, so the next one joins to the last pair written.
bool moLinkedParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
                              srfTriangles_s *tri, float time, float alphaScale) {
	if (pt == nullptr || tri == nullptr || effect == nullptr) {
		return false;
	}
	kaVec3 p;
	uint32_t colour = 0;
	float sz[3];
	float rot[3];
	if (!PrepareRender(effect, pt, time, alphaScale, nullptr, p, colour, sz, rot, nullptr)) {
		return false;
	}
	const int b = tri->numVerts;
	// The first pair has nothing to join to and needs no index room. Any vertex already present
	// counts as an earlier pair, so the surface must hold nothing but this strip.
	if (!GeometryHasRoom(tri, 2, b > 0 ? 6 : 0)) {
		return false;
	}
	const kaVec3 a = view[1] * sz[0];
	// With a fraction of 0.5 and a texture scale of 4 the pair sits at texture coordinate 2.
	const float s = fraction * textureScale;
	GeometrySetVert(tri->verts[b + 0], p + a, colour, p, s, 0.0f);
	GeometrySetVert(tri->verts[b + 1], p - a, colour, p, s, 1.0f);
	// Joined to the particle drawn before it, so the strip follows the drawing order.
	if (b > 0) {
		// For the second pair b is 2 and the triangles are 0, 1, 2 and 1, 3, 2.
		GeometryAddIndex(tri, b - 2, b - 1, b);
		GeometryAddIndex(tri, b - 1, b + 1, b);
	}
	tri->numVerts += 2;
	return true;
}

// Copies the model's first surface into the segment's surface, moved, turned, scaled and tinted.
// Further surfaces of the model are not drawn.
bool moModelParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &, srfTriangles_s *tri,
                             float time, float alphaScale) {
	if (pt == nullptr || tri == nullptr || effect == nullptr || model == nullptr || model->NumSurfaces() <= 0) {
		return false;
	}
	kaVec3 p;
	uint32_t colour = 0;
	float sz[3];
	float rot[3];
	if (!PrepareRender(effect, pt, time, alphaScale, nullptr, p, colour, sz, rot, nullptr)) {
		return false;
	}
	kaMat3 r;
	moAngles(rot[0], rot[1], rot[2]).ToMat3(r);
	if ((flags & PFLAG_LOCKED) == 0) {
		kaMat3 carry;
		for (int j = 0; j < 3; j++) {
			for (int i = 0; i < 3; i++) {
				// Dot products of the spawn rows with the effect's present rows give the turn from
				// one frame to the other, the matrix form of what a line does to its length.
				carry[j][i] = initAxis[j] * effect->axis[i];
			}
		}
		r = r * carry;
	}
	const modelSurface_s *surf = model->Surface(0);
	const srfTriangles_s *src = surf != nullptr ? surf->geometry : nullptr;
	// Checked in full before the first write, so a model that lacks data or does not fit leaves
	// the surface as it was.
	if (src == nullptr || src->verts == nullptr || src->numVerts <= 0 || src->numIndexes < 0 ||
	    (src->numIndexes > 0 && src->indexes == nullptr) || !GeometryHasRoom(tri, src->numVerts, src->numIndexes)) {
		return false;
	}
	const int b = tri->numVerts;
	for (int i = 0; i < src->numVerts; i++) {
		kaDrawVert &v = tri->verts[b + i];
		// The whole vertex is copied first, which keeps the model's texture coordinates; position
		// and colour are then replaced.
		v = src->verts[i];
		const kaVec3 m = src->verts[i].xyz * r;
		// Size is applied after the rotation, so it stretches along the effect's axes and not
		// along the model's own.
		v.xyz.Set(p.x + sz[0] * m.x, p.y + sz[1] * m.y, p.z + sz[2] * m.z);
		v.color[0] = static_cast<unsigned char>(colour);
		v.color[1] = static_cast<unsigned char>(colour >> 8);
		v.color[2] = static_cast<unsigned char>(colour >> 16);
		v.color[3] = static_cast<unsigned char>(colour >> 24);
	}
	for (int i = 0; i < src->numIndexes; i++) {
		// A damaged model's index past its own vertices would reach another copy's.
		const int index = static_cast<int>(src->indexes[i]);
		tri->indexes[tri->numIndexes + i] = static_cast<glIndex_t>(b + (index < src->numVerts ? index : 0));
	}
	tri->numVerts += src->numVerts;
	tri->numIndexes += src->numIndexes;
	return true;
}

namespace {

// Older copies of the particle along its recent path, fading to nothing.
void GeometryBurnTrail(moParticle *self, const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
               srfTriangles_s *tri, float time) {
	// Written as a negated test so that a trail time that is not a number also ends here.
	if (self->trailCount <= 0 || !(self->trailTime > 0.0f)) {
		return;
	}
	// Drawing an element evaluates an earlier position; the particle's own stays the current one.
	const kaVec3 keep = self->lastPos;
	for (int i = 1; i <= self->trailCount; i++) {
		const int n = self->trailCount;
		// With a count of 4 and a trail time of 0.2, drawing at 1.0 gives copies at 0.95, 0.90,
		// 0.85 and 0.80, with alpha scales 0.75, 0.5, 0.25 and 0.
		const float ti = time - static_cast<float>(i) * (self->trailTime / static_cast<float>(n));
		// Copies from before the spawn are skipped here, so a young particle has a shorter trail
		// and does not fill the drop log.
		if (self->startTime <= ti && ti < self->endTime) {
			self->Render(effect, pt, view, tri, ti, static_cast<float>(n - i) / static_cast<float>(n));
		}
	}
	self->lastPos = keep;
}

} // namespace

void moSpriteParticle::RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
                                       srfTriangles_s *tri, float time) {
	GeometryBurnTrail(this, effect, pt, view, tri, time);
}

void moLineParticle::RenderBurnTrail(moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
                                     srfTriangles_s *tri, float time) {
	GeometryBurnTrail(this, effect, pt, view, tri, time);
}

// Draws one ribbon from the present position back along the path. Tint, size and side vector are
// taken once for the present time and shared by the whole ribbon; along it the position, the alpha
// and the texture row change.
void moParticle::RenderMotion(moVUZ *effect, const moParticleTemplate *pt, srfTriangles_s *tri,
                              const renderEffect_s *owner, float time) {
	if (effect == nullptr || pt == nullptr || tri == nullptr || owner == nullptr || trailCount <= 0) {
		return;
	}
	// The trail never reaches behind the spawn. With a trail time of 0.5, a start at 1.0 and the
	// time at 1.2, it covers 0.2 seconds.
	const float from = std::max(time - trailTime, startTime);
	const float d = time - from;
	if (!(d > VUZ_MIN_DURATION)) {
		return;
	}
	const float t = std::max(0.0f, time - startTime);
	float tint[3] = {1.0f, 1.0f, 1.0f};
	float alpha = 1.0f;
	float sz[3] = {1.0f, 1.0f, 1.0f};
	if (pt->tintEnvelope != nullptr) {
		pt->tintEnvelope->Evaluate(tintEnv, t, invDuration, tint);
	}
	if (pt->fadeEnvelope != nullptr) {
		pt->fadeEnvelope->Evaluate(fadeEnv, t, invDuration, &alpha);
	}
	if (pt->sizeEnvelope != nullptr) {
		EvaluateSize(pt->sizeEnvelope, t, invDuration, sz);
	}
	const kaVec3 keep = lastPos;
	kaVec3 p;
	EvaluatePosition(effect, pt, p, time);
	// The viewer is moved into the owner's frame, since the particle's position is given there.
	const kaVec3 eye = GeometryIntoAxis(effect->viewOrigin - owner->origin, owner->axis) - p;
	kaVec3 side = velocity.Cross(eye);
	// A particle at rest, or moving straight along the line of sight, gives no usable side; the y
	// axis then stands in for the velocity.
	if (side.LengthSqr() <= TRAIL_EPSILON) {
		side = kaVec3(0.0f, 1.0f, 0.0f).Cross(eye);
	}
	const float sq = side.LengthSqr();
	if (sq > TRAIL_EPSILON) {
		side *= 1.0f / std::sqrt(sq);
	}
	// Halved here, so size is the ribbon's full width, while a line takes it as half.
	side *= sz[0] * 0.5f;

	bool joined = false;
	const auto pair = [&](const kaVec3 &at, float row, float a) {
		// Only a pair written right before this one is joined: a skipped one leaves a gap.
		if (!GeometryHasRoom(tri, 2, joined ? 6 : 0)) {
			joined = false;
			return;
		}
		const uint32_t colour = HandleTint(effect, kaVec4(tint[0], tint[1], tint[2], a), 1.0f);
		const int b = tri->numVerts;
		const kaVec3 normal(1.0f, 0.0f, 0.0f);
		GeometrySetVert(tri->verts[b + 0], at + side, colour, normal, 0.0f, row);
		GeometrySetVert(tri->verts[b + 1], at - side, colour, normal, 1.0f, row);
		if (joined) {
			GeometryAddIndex(tri, b - 2, b - 1, b);
			GeometryAddIndex(tri, b - 1, b, b + 1);
		}
		tri->numVerts += 2;
		joined = true;
	};
	const int n = trailCount;
	// Each turn writes the position already in p and then evaluates the next older one. With a
	// count of 4 over 0.2 seconds the steps are 0.05 apart and the alpha factors are 1, 0.75, 0.5
	// and 0.25.
	for (int i = 0; i < n; i++) {
		const float f = static_cast<float>(i) / static_cast<float>(n);
		pair(p, f, (1.0f - f) * alpha);
		EvaluatePosition(effect, pt, p, time - (static_cast<float>(i + 1) / static_cast<float>(n)) * d);
	}
	// Closes the ribbon at its oldest point with no alpha, making one pair more than the count.
	pair(p, 1.0f, 0.0f);
	// The evaluations above went back in time; later steps need the position as it was before
	// drawing.
	lastPos = keep;
}
