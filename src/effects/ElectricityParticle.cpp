// Lightning bolts: the straight line cut into steps, each step displaced by a jitter shaped along
// the bolt by a table and subdivided into a jagged polyline, drawn as a camera-facing ribbon, with
// up to 16 forks. The bolt draws from a seed of its own, renewed at the jitter rate, so its shape
// holds between renewals and the shared generator's sequence is left as it was.

#include <cmath>

#include "effects/Effect.h"
#include "effects/ParticleKinds.h"
#include "effects/ParticleTemplate.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "lib/math/Random.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

namespace {

const int MAX_BOLT_STEPS = 200;
const int MIN_BOLT_STEPS = 3;
const float MIN_BOLT_LENGTH = 0.1f;
// At depth 2, ApplyShape emits nine vertex pairs per step, so three steps take 3 * 9 + 1 = 28
// pairs: 56 vertices and 162 indices. Depth 3 would triple the pairs per step.
const int SHAPE_DEPTH = 2;

// Length through the estimate, as the bolt measures itself; a vector too long for its squared
// length to be a float is measured in double instead of turning negative.
float EstimateLength(const kaVec3 &v) {
	const float lsq = v.LengthSqr();
	if (std::isfinite(lsq)) {
		return lsq > 0.0f ? lsq * VUZ_RSqrt(lsq) : 0.0f;
	}
	const double x = v.x;
	const double y = v.y;
	const double z = v.z;
	return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

float ExactLength(const kaVec3 &v) {
	const float lsq = v.LengthSqr();
	if (std::isfinite(lsq)) {
		return std::sqrt(lsq);
	}
	const double x = v.x;
	const double y = v.y;
	const double z = v.z;
	return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

// Right and up of a direction: right lies in the horizontal plane, (1, 0, 0) for a vertical line.
void SideVectors(const kaVec3 &d, kaVec3 &right, kaVec3 &up) {
	right.Set(-d.y, d.x, 0.0f);
	const float l = ExactLength(right);
	if (l > 0.0f) {
		right *= 1.0f / l;
	} else {
		right.Set(1.0f, 0.0f, 0.0f);
	}
	up = right.Cross(d);
}

bool Usable(const kaDeclTable *table) {
	return table != nullptr && !table->IsImplicit();
}

} // namespace

// One step per 16 units, rounded up: a length of 100 gives 6.25, so 7 steps. Both limits are
// tested before the cast, so a huge length cannot overflow the int, and the negated test sends NaN
// to the minimum.
int moElectricityParticle::GetBoltCount(float length) {
	const float c = std::ceil(length * 0.0625f);
	if (!(c >= static_cast<float>(MIN_BOLT_STEPS))) {
		return MIN_BOLT_STEPS;
	}
	if (c > static_cast<float>(MAX_BOLT_STEPS)) {
		return MAX_BOLT_STEPS;
	}
	return static_cast<int>(c);
}

// Tries the named table, then the fallback, then a fixed name, passing over implicit tables in the
// first two tries. A null result is allowed: RenderBranch then weights the jitter with 0.
const kaDeclTable *moElectricityParticle::ResolveElectricityJitterTable(const kaStr &name, const kaDeclTable *fallback) {
	if (declManager == nullptr) {
		return Usable(fallback) ? fallback : nullptr;
	}
	if (name.Length() > 0) {
		const kaDeclTable *found = declManager->FindTable(name.c_str(), false);
		if (Usable(found)) {
			return found;
		}
	}
	if (Usable(fallback)) {
		return fallback;
	}
	return declManager->FindTable("halfsintable", false);
}

void moElectricityParticle::SetupElectricity(const moParticleTemplate *pt) {
	const moElectricityInfo *info = pt != nullptr ? pt->electricityInfo : nullptr;
	boltCount = 0;
	if (info == nullptr) {
		numForks = 0;
		seed = 0;
		forkMins.Zero();
		forkMaxs.Zero();
		jitterSize.Zero();
		lastJitterTime = 0.0f;
		jitterRate = 0.0f;
		jitterTable = nullptr;
		return;
	}
	numForks = info->numForks;
	seed = static_cast<int>(moRandom::Init());
	forkMins = info->forkMins;
	forkMaxs = info->forkMaxs;
	jitterSize = info->jitterSize;
	lastJitterTime = 0.0f;
	jitterRate = info->jitterRate;
	jitterTable = ResolveElectricityJitterTable(info->jitterTableName, info->jitterTable);
}

// Recounts the steps for the length at this time. Without a length envelope it stores 0, which
// makes Render count from its own length.
int moElectricityParticle::Update(const moParticleTemplate *pt, float time) {
	if (pt == nullptr || pt->lengthEnvelope == nullptr) {
		boltCount = 0;
		return 0;
	}
	float t = time - startTime;
	t = t > 0.0f ? t : 0.0f;
	kaVec3 l;
	EvaluateLength(pt->lengthEnvelope, t, invDuration, l);
	boltCount = GetBoltCount(EstimateLength(l));
	return boltCount;
}

bool moElectricityParticle::Render(const moVUZ *effect, const moParticleTemplate *pt, const kaMat3 &view,
                                   srfTriangles_s *tri, float time, float alphaScale) {
	float t = 0.0f;
	if (pt == nullptr || tri == nullptr || effect == nullptr || !GetEvaluationTime(time, t, false)) {
		return false;
	}
	float tint[3] = {1.0f, 1.0f, 1.0f};
	float fade = 1.0f;
	if (pt->tintEnvelope != nullptr) {
		pt->tintEnvelope->Evaluate(tintEnv, t, invDuration, tint);
	}
	if (pt->fadeEnvelope != nullptr) {
		pt->fadeEnvelope->Evaluate(fadeEnv, t, invDuration, &fade);
	}
	float halfWidth = 1.0f;
	if (pt->sizeEnvelope != nullptr) {
		EvaluateSize(pt->sizeEnvelope, t, invDuration, &halfWidth);
	}
	kaVec3 l(0.0f, 0.0f, 1.0f);
	if (pt->lengthEnvelope != nullptr) {
		EvaluateLength(pt->lengthEnvelope, t, invDuration, l);
	}
	kaVec3 p;
	EvaluatePosition(effect, pt, p, time);
	if ((flags & PFLAG_LOCKED) == 0) {
		const kaVec3 w = l * initAxis;
		l.Set(w * effect->axis[0], w * effect->axis[1], w * effect->axis[2]);
	}
	// A generated line keeps its length but takes its direction from the velocity. At zero speed
	// the length becomes zero and nothing is drawn.
	if ((flags & PTFLAG_GENERATED_LINE) != 0) {
		kaVec3 v;
		EvaluateVelocity(effect, v, time);
		const float speed = EstimateLength(v);
		l = speed > 0.0f ? v * (EstimateLength(l) / speed) : kaVec3(0.0f, 0.0f, 0.0f);
	}
	const float len = EstimateLength(l);
	// A bolt too short to draw still counts as success. This return comes before the generator's
	// seed is swapped, so there is nothing to restore.
	if (!(len >= MIN_BOLT_LENGTH)) {
		return true;
	}
	// With a jitterRate of 0.5 and the last renewal at 2.0, a draw at 2.25 repeats the old shape
	// and one at 2.5 gets a new seed.
	if (time >= lastJitterTime + jitterRate) {
		lastJitterTime = time;
		seed = static_cast<int>(moRandom::Init());
	}
	// An early return between here and the restore would leave the shared generator on the bolt's
	// seed. The advanced state is not stored back in seed, so the next Render replays the same
	// sequence; adding or reordering draws changes the shape.
	const uint32_t savedSeed = moRandom::mSeed;
	moRandom::mSeed = static_cast<uint32_t>(seed);

	int n = boltCount > 0 ? boltCount : GetBoltCount(len);
	n = n >= 1 ? n : 1;
	boltCount = n;

	SElecWork work;
	work.tri = tri;
	work.pointCount = 0;
	work.mainDir = l;
	work.branchDir = l;
	work.viewer = view[0];
	work.colour.Set(tint[0], tint[1], tint[2], fade);
	work.halfWidth = halfWidth;
	work.alphaScale = alphaScale;
	// RenderBranch also walks the line by this step, so textureScale changes the number of steps:
	// with n = 4, a scale of 1 gives four steps of 0.25, a scale of 2 two of 0.5. A step near zero
	// or below would not carry the walk to the end, so 1 / n replaces it.
	work.textureStep = textureScale / static_cast<float>(n);
	if (work.textureStep <= 0.002f) {
		work.textureStep = 1.0f / static_cast<float>(n);
	}
	work.textureOffset = 0.0f;
	const kaVec3 e = p + l;

	static const kaStr noName;
	jitterTable = ResolveElectricityJitterTable(
	    pt->electricityInfo != nullptr ? pt->electricityInfo->jitterTableName : noName, jitterTable);
	RenderBranch(effect, &work, p, e, jitterTable);

	if (numForks > 0) {
		const int m = numForks < MAX_ELECTRICITY_FORKS ? numForks : MAX_ELECTRICITY_FORKS;
		kaVec3 starts[MAX_ELECTRICITY_FORKS];
		// The starts are all picked before a fork is drawn, because RenderBranch overwrites
		// work.points. The bounds leave out the bolt's two ends: with five points they are 1 and
		// 3.
		for (int i = 0; i < m; i++) {
			starts[i] = work.pointCount >= 3 ? work.points[moRandom::irand(1, work.pointCount - 2)] : p;
		}
		for (int i = 0; i < m; i++) {
			const kaVec3 c = (e + starts[i]) * 0.5f;
			kaVec3 offset;
			offset.z = moRandom::flrand(forkMins.z, forkMaxs.z);
			offset.y = moRandom::flrand(forkMins.y, forkMaxs.y);
			offset.x = moRandom::flrand(forkMins.x, forkMaxs.x);
			const kaVec3 end = c + offset;
			const kaVec3 d = end - starts[i];
			const float fl = EstimateLength(d);
			if (fl > 1.0f && fl < len) {
				// mainDir stays the bolt's, so a fork's jitter follows its own line while its
				// ribbon widens along the same side vector as the bolt.
				work.branchDir = d;
				work.textureStep = 1.0f / static_cast<float>(GetBoltCount(fl));
				RenderBranch(effect, &work, starts[i], end, jitterTable);
			}
		}
	}
	moRandom::mSeed = savedSeed;
	return true;
}

void moElectricityParticle::RenderBranch(const moVUZ *effect, SElecWork *work, kaVec3 start, kaVec3 end,
                                         const kaDeclTable *table) const {
	if (effect == nullptr || work == nullptr || work->tri == nullptr) {
		return;
	}
	if (table == nullptr) {
		table = jitterTable;
	}
	kaVec3 d = work->branchDir;
	const float dl = ExactLength(d);
	if (dl > 0.0f) {
		d *= 1.0f / dl;
		work->branchDir = d;
	}
	kaVec3 right;
	kaVec3 up;
	SideVectors(d, right, up);

	srfTriangles_s *tri = work->tri;
	// First vertex of this branch. Quads are built from here on, so a fork is not joined to the
	// branch drawn before it.
	const int k = tri->numVerts;
	const float step = work->textureStep;
	kaVec3 x = start;
	float a = step;
	int j = 0;
	for (;;) {
		work->points[j] = x;
		kaVec3 jitter = d * moRandom::flrand(-jitterSize.x, jitterSize.x);
		jitter += right * moRandom::flrand(-jitterSize.y, jitterSize.y);
		jitter += up * moRandom::flrand(-jitterSize.z, jitterSize.z);
		// The half step of tolerance absorbs rounding in a and avoids a tiny final step. With a
		// step of 0.3, a reaches 0.9, which passes the limit of 0.85, so r becomes exactly 1 and
		// the branch has three steps.
		const bool last = a >= 1.0f - 0.5f * step;
		const float r = last ? 1.0f : a;
		const float w = table != nullptr ? table->TableLookup(r) : 0.0f;
		// RenderLineSegment adds t * step to this, so the texture runs from r - step to r over the
		// step.
		work->textureOffset = r - step;
		const kaVec3 y = start + (end - start) * r + jitter * w;
		ApplyShape(effect, work, x, y, SHAPE_DEPTH, 0.0f, 1.0f);
		x = y;
		j++;
		if (last) {
			break;
		}
		a = r + step;
		// Leaves one entry of points free for the closing point stored after the loop.
		if (j > SElecWork::MAX_POINTS - 2) {
			break;
		}
	}
	if (tri->numVerts == k) {
		work->pointCount = 0;
		return;
	}
	work->points[j] = x;
	work->pointCount = j + 1;
	// ApplyShape emits the start of each piece but not its end, so the last point needs a pair of
	// its own.
	RenderLineSegment(effect, work, x, 1.0f);

	// Pairs (i, i + 1) become quads with the next pair; room is checked before every write.
	for (int i = k; tri->numVerts >= 0 && i < tri->numVerts - 2 && tri->vertCapacity >= tri->numVerts; i += 2) {
		if (tri->indexes == nullptr || tri->indexCapacity - tri->numIndexes < 6) {
			break;
		}
		glIndex_t *out = tri->indexes + tri->numIndexes;
		// For i = 0 the triangles are (0, 1, 3) and (0, 3, 2), which share the diagonal from 0 to
		// 3 and wind the same way.
		out[0] = static_cast<glIndex_t>(i);
		out[1] = static_cast<glIndex_t>(i + 1);
		out[2] = static_cast<glIndex_t>(i + 3);
		out[3] = static_cast<glIndex_t>(i);
		out[4] = static_cast<glIndex_t>(i + 3);
		out[5] = static_cast<glIndex_t>(i + 2);
		tri->numIndexes += 6;
	}
}

// Splits the piece in three at two displaced points, recurses into the first two parts and loops
// on with the third, one level shallower each time. Depth 0 emits the start point alone.
void moElectricityParticle::ApplyShape(const moVUZ *effect, SElecWork *work, kaVec3 start, kaVec3 end, int depth,
                                       float t0, float t1) const {
	if (effect == nullptr || work == nullptr) {
		return;
	}
	for (int i = 0; i < depth; i++) {
		const float h = moRandom::flrand(0.05f, 0.09f);
		const float l = moRandom::flrand(0.05f, 0.09f);
		const float r = moRandom::flrand(0.56f, 0.76f);
		// v and w lie within 0.02 of -h and -l, so the second point swings to the side opposite
		// the first: h = 0.07 gives v from -0.09 to -0.05.
		const float v = moRandom::flrand(-h - 0.02f, 0.02f - h);
		const float w = moRandom::flrand(-l - 0.02f, 0.02f - l);
		const float q = moRandom::flrand(0.23f, 0.43f);
		kaVec3 d = end - start;
		float k = 0.0f;
		const float dl = ExactLength(d);
		if (dl > 0.0f) {
			k = 0.7f * dl;
			d *= 1.0f / dl;
		}
		kaVec3 right;
		kaVec3 up;
		SideVectors(d, right, up);
		// r weights the start, so before the sideways offset pa lies 24 to 44 percent along and pb
		// 57 to 77. A piece 100 long has k = 70, which moves pa 3.5 to 6.3 along right and up.
		const kaVec3 pa = start * r + end * (1.0f - r) + (right * l + up * h) * k;
		const kaVec3 pb = start * q + end * (1.0f - q) + (right * w + up * v) * k;
		const float ta = 0.6666667f * t0 + 0.3333333f * t1;
		const float tb = 0.3333333f * t0 + 0.6666667f * t1;
		ApplyShape(effect, work, start, pa, depth - i - 1, t0, ta);
		ApplyShape(effect, work, pa, pb, depth - i - 1, ta, tb);
		start = pb;
		t0 = tb;
	}
	RenderLineSegment(effect, work, start, t0);
}

// Appends both vertices of a pair or neither. RenderBranch builds quads from the vertices present,
// so a refused pair shortens the strip without leaving indices to missing vertices.
bool moElectricityParticle::RenderLineSegment(const moVUZ *effect, SElecWork *work, kaVec3 point, float t) const {
	if (effect == nullptr || work == nullptr) {
		return false;
	}
	srfTriangles_s *tri = work->tri;
	// A surface whose room is unknown takes nothing rather than a write past its end.
	if (tri == nullptr || tri->verts == nullptr || tri->numVerts < 0 || tri->numIndexes < 0 ||
	    tri->vertCapacity - tri->numVerts < 2 || tri->indexCapacity < tri->numIndexes) {
		return false;
	}
	// The ribbon widens at right angles to both the bolt and view[0]. When the two are parallel
	// the cross product is zero, and both vertices fall on the same point.
	kaVec3 side = work->mainDir.Cross(work->viewer);
	const float sl = ExactLength(side);
	if (sl > 0.0f) {
		side *= 1.0f / sl;
	}
	side *= work->halfWidth;
	const uint32_t colour = HandleTint(effect, work->colour, work->alphaScale);
	const float s = t * work->textureStep + work->textureOffset;
	for (int i = 0; i < 2; i++) {
		kaDrawVert &v = tri->verts[tri->numVerts + i];
		v.xyz = i == 0 ? point + side : point - side;
		v.color[0] = static_cast<unsigned char>(colour);
		v.color[1] = static_cast<unsigned char>(colour >> 8);
		v.color[2] = static_cast<unsigned char>(colour >> 16);
		v.color[3] = static_cast<unsigned char>(colour >> 24);
		v.normal.Set(1.0f, 0.0f, 0.0f);
		v.auxBytes[0] = v.auxBytes[1] = v.auxBytes[2] = v.auxBytes[3] = 0;
		v.tangents[0].Set(0.0f, 1.0f, 0.0f);
		v.tangents[1].Set(0.0f, 0.0f, 1.0f);
		v.st.Set(s, i == 0 ? 0.0f : 1.0f);
	}
	tri->numVerts += 2;
	return true;
}
