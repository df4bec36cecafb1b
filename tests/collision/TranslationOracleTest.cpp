// Box translations through random convex brushes, checked against an exact time of first contact
// worked out apart from the collision code, and the queries against the brush-by-brush reference
// in a generated world.
//
// The time of first contact is a ray cast of the box's centre against the Minkowski sum of the
// brush and the box. That sum is the intersection of half-spaces u.x <= h(u), h being the sum of
// both support functions, over the face normals of either shape and the cross products of their
// edge directions; any further direction only adds a valid bound, so every pair of brush planes
// gives one.

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/BruteForceCollision.h"
#include "collision/CollisionFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::bruteForce::AsFloat;
using velmor::bruteForce::box_t;
using velmor::bruteForce::Cross;
using velmor::bruteForce::Dot;
using velmor::bruteForce::dvec3;
using velmor::bruteForce::Length;
using velmor::bruteForce::Normalized;
using velmor::bruteForce::random_t;

const double NEVER = std::numeric_limits<double>::infinity();

// A convex brush in world space: n.x + d <= 0 inside.
struct convexBrush_t {
	std::vector<dvec3> normals;
	std::vector<double> dists;
	std::vector<dvec3> vertices;
};

// The corners of the brush: every meeting point of three planes that no plane cuts away.
void FindVertices(convexBrush_t &brush) {
	brush.vertices.clear();
	const size_t n = brush.normals.size();
	for (size_t i = 0; i < n; i++) {
		for (size_t j = i + 1; j < n; j++) {
			for (size_t k = j + 1; k < n; k++) {
				const dvec3 &a = brush.normals[i], &b = brush.normals[j], &c = brush.normals[k];
				const double det = Dot(a, Cross(b, c));
				if (std::fabs(det) < 1e-9) {
					continue;
				}
				const dvec3 p = (Cross(b, c) * -brush.dists[i] + Cross(c, a) * -brush.dists[j] +
				                 Cross(a, b) * -brush.dists[k]) * (1.0 / det);
				bool inside = true;
				for (size_t m = 0; m < n && inside; m++) {
					inside = Dot(brush.normals[m], p) + brush.dists[m] <= 1e-6;
				}
				bool known = false;
				for (const dvec3 &q : brush.vertices) {
					known |= Length(q - p) < 1e-6;
				}
				if (inside && !known) {
					brush.vertices.push_back(p);
				}
			}
		}
	}
}

// Earliest t in [0, 1] at which the box with centre start + t * dir (half sizes along its axes)
// meets the brush; NEVER when it does not.
double FirstContact(const convexBrush_t &brush, const dvec3 &start, const dvec3 &dir, const dvec3 &half,
                    const dvec3 axes[3]) {
	std::vector<dvec3> directions = brush.normals;
	for (int k = 0; k < 3; k++) {
		directions.push_back(axes[k]);
	}
	for (size_t i = 0; i < brush.normals.size(); i++) {
		for (size_t j = i + 1; j < brush.normals.size(); j++) {
			const dvec3 edge = Cross(brush.normals[i], brush.normals[j]);
			for (int k = 0; k < 3; k++) {
				directions.push_back(Cross(edge, axes[k]));
			}
		}
	}
	double enter = 0.0;
	double exit = 1.0;
	for (const dvec3 &raw : directions) {
		if (Length(raw) < 1e-9) {
			continue;
		}
		for (double sign : {1.0, -1.0}) {
			const dvec3 u = Normalized(raw) * sign;
			double support = -NEVER;
			for (const dvec3 &v : brush.vertices) {
				support = std::max(support, Dot(u, v));
			}
			for (int k = 0; k < 3; k++) {
				support += half[k] * std::fabs(Dot(u, axes[k]));
			}
			// u . (start + t dir) <= support
			const double a = Dot(u, dir);
			const double b = Dot(u, start) - support;
			if (std::fabs(a) < 1e-15) {
				if (b > 0.0) {
					return NEVER;
				}
				continue;
			}
			if (a > 0.0) {
				exit = std::min(exit, -b / a);
			} else {
				enter = std::max(enter, -b / a);
			}
		}
	}
	return enter <= exit ? enter : NEVER;
}

// A brush side with its plane written in full.
std::string SideText(const dvec3 &n, double d) {
	char line[256];
	snprintf(line, sizeof(line), "  ( %.9g %.9g %.9g %.9g ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"textures/test/solid\"\n",
	         n.x, n.y, n.z, d);
	return line;
}

std::string BrushText(const convexBrush_t &brush) {
	std::string text = "{\n brushDef3\n {\n";
	for (size_t i = 0; i < brush.normals.size(); i++) {
		text += SideText(brush.normals[i], brush.dists[i]);
	}
	return text + " }\n}\n";
}

dvec3 Apply(const dvec3 rows[3], const dvec3 &v) { return rows[0] * v.x + rows[1] * v.y + rows[2] * v.z; }

// A box of half sizes 4 to 40 turned at random about a centre near the origin.
convexBrush_t RotatedBox(random_t &random) {
	dvec3 rows[3];
	random.Rotation(rows);
	const dvec3 centre = random.InBox(dvec3(-8, -8, -8), dvec3(8, 8, 8));
	convexBrush_t brush;
	for (int j = 0; j < 3; j++) {
		const double size = random.Uniform(4, 40);
		for (double sign : {1.0, -1.0}) {
			const dvec3 n = rows[j] * sign;
			brush.normals.push_back(n);
			brush.dists.push_back(-(Dot(n, centre) + size));
		}
	}
	return brush;
}

// The intersection of a turned tetrahedron's four planes (so it is bounded) and 2 to 10 further
// random planes, all 10 to 30 units from the origin; retried until every plane is a face and no two
// corners are near enough to be welded into one.
convexBrush_t RandomHull(random_t &random) {
	for (;;) {
		dvec3 rows[3];
		random.Rotation(rows);
		convexBrush_t brush;
		const dvec3 tetra[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
		for (const dvec3 &t : tetra) {
			brush.normals.push_back(Normalized(Apply(rows, t)));
			brush.dists.push_back(-random.Uniform(10, 30));
		}
		const int extra = 2 + random.Int(9);
		for (int i = 0; i < extra; i++) {
			brush.normals.push_back(random.UnitVector());
			brush.dists.push_back(-random.Uniform(10, 30));
		}
		FindVertices(brush);
		bool usable = brush.vertices.size() >= 4;
		for (size_t i = 0; i < brush.normals.size() && usable; i++) {
			int on = 0;
			for (const dvec3 &v : brush.vertices) {
				on += std::fabs(Dot(brush.normals[i], v) + brush.dists[i]) < 1e-6;
			}
			usable = on >= 3;
		}
		for (size_t i = 0; i < brush.vertices.size() && usable; i++) {
			for (size_t j = i + 1; j < brush.vertices.size() && usable; j++) {
				usable = Length(brush.vertices[i] - brush.vertices[j]) > 1.0;
			}
		}
		if (usable) {
			return brush;
		}
	}
}

// The model's one brush as the model holds it, posed in world space.
convexBrush_t WorldBrush(const kaCollisionModelLocal *model, const dvec3 &origin, const dvec3 axis[3]) {
	convexBrush_t brush;
	const std::vector<const cm_brush_s *> brushes = velmor::bruteForce::ModelBrushes(model);
	if (brushes.size() != 1) {
		ADD_FAILURE() << model->name.c_str() << " holds " << brushes.size() << " brushes";
		return brush;
	}
	for (int i = 0; i < brushes[0]->numPlanes; i++) {
		const kaPlane &p = brushes[0]->planes[i];
		const dvec3 n = Apply(axis, dvec3(p.Normal()));
		brush.normals.push_back(n);
		brush.dists.push_back(p.d - Dot(n, origin));
	}
	FindVertices(brush);
	return brush;
}

std::string Describe(const dvec3 &v) {
	char text[128];
	snprintf(text, sizeof(text), "(%.9g %.9g %.9g)", v.x, v.y, v.z);
	return text;
}

std::string DescribeRows(const dvec3 rows[3]) {
	return Describe(rows[0]) + " " + Describe(rows[1]) + " " + Describe(rows[2]);
}

class TranslationOracleTest : public CollisionFixture {
protected:
	// Loads a map whose entities each hold one brush; model i is "maps/NAME/bI".
	std::vector<kaCollisionModelLocal *> LoadBrushModels(const std::string &name, const std::vector<std::string> &brushes) {
		std::string entities;
		for (size_t i = 0; i < brushes.size(); i++) {
			entities += EntityText(("b" + std::to_string(i)).c_str(), brushes[i]);
		}
		map = WriteAndParseMap(name, MapText("", entities), "PROC \"4\" 0\n");
		cm.LoadMap(map.get(), false);
		std::vector<kaCollisionModelLocal *> models;
		for (size_t i = 0; i < brushes.size(); i++) {
			models.push_back(cm.FindModel(("maps/" + name + "/b" + std::to_string(i)).c_str()));
		}
		return models;
	}

	std::unique_ptr<kaMapFile> map;
};

// Rotated boxes and random hulls, posed in place, moved, or turned and moved, traced by boxes of
// their own orientation from more than a unit away: the box never goes past the exact first
// contact, and where it stops it is free.
TEST_F(TranslationOracleTest, ABoxStopsNoLaterThanItsFirstContactAndEndsFree) {
	random_t random(20240611);
	const int numBrushes = 60;
	const int tracesPerBrush = 16;
	std::vector<std::string> texts;
	for (int i = 0; i < numBrushes; i++) {
		texts.push_back(BrushText(i % 2 == 0 ? RotatedBox(random) : RandomHull(random)));
	}
	const std::vector<kaCollisionModelLocal *> models = LoadBrushModels("oracle", texts);

	int hits = 0;
	int traces = 0;
	for (int i = 0; i < numBrushes; i++) {
		ASSERT_NE(models[i], nullptr) << "brush " << i;
		for (int k = 0; k < tracesPerBrush; k++) {
			// Pose: in place, moved, or turned and moved.
			dvec3 origin;
			dvec3 poseRows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
			if (k % 3 != 0) {
				origin = AsFloat(random.InBox(dvec3(-300, -300, -300), dvec3(300, 300, 300)));
			}
			if (k % 3 == 2) {
				random.Rotation(poseRows);
				velmor::bruteForce::AsFloatRows(poseRows);
			}
			const convexBrush_t brush = WorldBrush(models[i], origin, poseRows);
			ASSERT_GE(brush.vertices.size(), 4u);
			dvec3 centre;
			double radius = 0.0;
			for (const dvec3 &v : brush.vertices) {
				centre = centre + v * (1.0 / static_cast<double>(brush.vertices.size()));
			}
			for (const dvec3 &v : brush.vertices) {
				radius = std::max(radius, Length(v - centre));
			}

			box_t box;
			box.half = AsFloat(random.InBox(dvec3(1, 1, 1), dvec3(12, 12, 12)));
			if (k % 2 == 1) {
				random.Rotation(box.axis);
				velmor::bruteForce::AsFloatRows(box.axis);
			}
			// A start more than a unit clear of the brush, aimed near its middle; some moves fall short.
			dvec3 start;
			const dvec3 grown = box.half + dvec3(1, 1, 1);
			do {
				const dvec3 away = random.UnitVector();
				start = AsFloat(centre + away * (radius + random.Uniform(0, 60)));
			} while (FirstContact(brush, start, dvec3(), grown, box.axis) != NEVER);
			const dvec3 towards = random.UnitVector();
			const dvec3 aim = centre + towards * (radius * random.Uniform(0, 0.8));
			const dvec3 end = AsFloat(start + (aim - start) * random.Uniform(0.6, 1.6));
			const double tStar = FirstContact(brush, start, end - start, box.half, box.axis);

			kaTraceModel trm;
			trm.SetupBox(kaBounds(-box.half.ToVec3(), box.half.ToVec3()));
			const kaMat3 trmAxis = box.Axis();
			const kaMat3 modelAxis(poseRows[0].ToVec3(), poseRows[1].ToVec3(), poseRows[2].ToVec3());
			trace_s tr;
			cm.Translation(&tr, start.ToVec3(), end.ToVec3(), &trm, trmAxis, CM_CONTENTS_SOLID, models[i],
			               origin.ToVec3(), modelAxis);

			SCOPED_TRACE("brush " + std::to_string(i) + " trace " + std::to_string(k) + ": start " + Describe(start) +
			             " end " + Describe(end) + " half " + Describe(box.half) + " trm axis " +
			             DescribeRows(box.axis) + " origin " + Describe(origin) + " model axis " +
			             DescribeRows(poseRows) + " exact contact " + std::to_string(tStar));
			traces++;
			EXPECT_GE(tr.fraction, 0.0f);
			EXPECT_LE(tr.fraction, 1.0f);
			if (tStar != NEVER) {
				hits++;
				EXPECT_LE(tr.fraction, tStar + 1e-4);
			}
			EXPECT_EQ(cm.Contents(tr.endPos, &trm, trmAxis, CM_CONTENTS_SOLID, models[i], origin.ToVec3(), modelAxis), 0)
				<< "stopped at " << Describe(dvec3(tr.endPos)) << " with fraction " << tr.fraction;
		}
	}
	// Most moves must reach the brush for the bound to say anything.
	EXPECT_GT(hits, traces / 2);
}

// An axial box moving straight at an axial face, overlapping it wholly or in part, stops with its
// leading face the gap short of the face, whatever the model's pose (moved, or turned by quarter
// turns so the face stays axial).
TEST_F(TranslationOracleTest, AnAxialBoxStopsTheGapShortOfAnAxialFace) {
	struct pose_t {
		const char *name;
		dvec3 origin;
		dvec3 rows[3];
	};
	const pose_t poses[] = {
		{"in place", dvec3(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
		{"moved", dvec3(-317.5, 1021.25, 64), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
		{"turned about z", dvec3(12, -40, 7), {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
		{"turned about x and y", dvec3(5, 5, -600), {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}},
	};
	random_t random(77);
	std::vector<std::string> texts;
	std::vector<dvec3> lows, highs;
	const int numBoxes = 8;
	for (int i = 0; i < numBoxes; i++) {
		const dvec3 lo{std::floor(random.Uniform(-64, 0)), std::floor(random.Uniform(-64, 0)),
		               std::floor(random.Uniform(-64, 0))};
		const dvec3 hi = lo + dvec3{std::floor(random.Uniform(8, 96)), std::floor(random.Uniform(8, 96)),
		                            std::floor(random.Uniform(8, 96))};
		lows.push_back(lo);
		highs.push_back(hi);
		texts.push_back(BoxBrushText(lo.ToVec3(), hi.ToVec3()));
	}
	const std::vector<kaCollisionModelLocal *> models = LoadBrushModels("axial", texts);

	for (const pose_t &pose : poses) {
		for (int i = 0; i < numBoxes; i++) {
			ASSERT_NE(models[i], nullptr);
			// World bounds of the posed box.
			dvec3 wlo(NEVER, NEVER, NEVER), whi(-NEVER, -NEVER, -NEVER);
			for (int c = 0; c < 8; c++) {
				const dvec3 q((c & 1) ? highs[i].x : lows[i].x, (c & 2) ? highs[i].y : lows[i].y,
				              (c & 4) ? highs[i].z : lows[i].z);
				const dvec3 w = Apply(pose.rows, q) + pose.origin;
				for (int a = 0; a < 3; a++) {
					wlo[a] = std::min(wlo[a], w[a]);
					whi[a] = std::max(whi[a], w[a]);
				}
			}
			const kaMat3 modelAxis(pose.rows[0].ToVec3(), pose.rows[1].ToVec3(), pose.rows[2].ToVec3());
			for (int axis = 0; axis < 3; axis++) {
				for (int sign = 0; sign < 2; sign++) {
					const dvec3 half{std::floor(random.Uniform(2, 24)), std::floor(random.Uniform(2, 24)),
					                 std::floor(random.Uniform(2, 24))};
					dvec3 start;
					for (int k = 1; k < 3; k++) {
						// Overlap the face by at least a unit, up to wholly.
						const int other = (axis + k) % 3;
						const double mid = 0.5 * (wlo[other] + whi[other]);
						const double reach = 0.5 * (whi[other] - wlo[other]) + half[other] - 1.0;
						start[other] = std::floor(4.0 * (mid + random.Uniform(-reach, reach))) / 4.0;
					}
					const double away = std::floor(4.0 * random.Uniform(1.5, 60)) / 4.0;
					const double beyond = std::floor(random.Uniform(1, 20));
					dvec3 end = start;
					if (sign == 0) {
						// Up at the low face.
						start[axis] = wlo[axis] - half[axis] - away;
						end[axis] = start[axis] + away + beyond;
					} else {
						start[axis] = whi[axis] + half[axis] + away;
						end[axis] = start[axis] - away - beyond;
					}
					kaTraceModel trm;
					trm.SetupBox(kaBounds(-half.ToVec3(), half.ToVec3()));
					trace_s tr;
					cm.Translation(&tr, start.ToVec3(), end.ToVec3(), &trm, mat3_identity, CM_CONTENTS_SOLID, models[i],
					               pose.origin.ToVec3(), modelAxis);
					SCOPED_TRACE(std::string(pose.name) + ", box " + std::to_string(i) + ", axis " + std::to_string(axis) +
					             (sign ? " down" : " up") + ": start " + Describe(start) + " end " + Describe(end) +
					             " half " + Describe(half));
					const double gap = sign == 0 ? wlo[axis] - (tr.endPos[axis] + half[axis])
					                             : (tr.endPos[axis] - half[axis]) - whi[axis];
					EXPECT_LT(tr.fraction, 1.0f);
					EXPECT_NEAR(gap, CM_SURFACE_GAP, 1e-3);
					dvec3 normal;
					normal[axis] = sign == 0 ? -1.0 : 1.0;
					EXPECT_NEAR(Length(dvec3(tr.contact.normal) - normal), 0.0, 1e-5)
						<< "normal " << Describe(dvec3(tr.contact.normal));
					EXPECT_EQ(tr.contact.contents, CM_CONTENTS_SOLID);
				}
			}
		}
	}
}

// The benchmark's world of boxes standing apart and its queries: translations, rotations and
// contents tests of boxes agree with the brush-by-brush reference.
class CollisionQueryWorldTest : public CollisionFixture {
protected:
	void SetUp() override {
		CollisionFixture::SetUp();
		world = velmor::bruteForce::QueryWorld(velmor::bruteForce::QUERY_WORLD_BOXES,
		                                       velmor::bruteForce::QUERY_WORLD_SEED, "textures/test/solid");
		map = WriteAndParseMap("queryworld", world.mapText, "PROC \"4\" 0\nnodes\n{\n0\n}\n");
		cm.LoadMap(map.get(), false);
		model = cm.FindModel("maps/queryworld/worldMap");
		ASSERT_NE(model, nullptr);
		ASSERT_TRUE(velmor::bruteForce::CollectBoxBrushes(model, brushes));
		ASSERT_EQ(brushes.size(), world.brushes.size());
		ASSERT_EQ(model->numPolygons, 6 * static_cast<int>(brushes.size()));
	}

	velmor::bruteForce::queryWorld_t world;
	std::unique_ptr<kaMapFile> map;
	kaCollisionModelLocal *model = nullptr;
	std::vector<velmor::bruteForce::boxBrush_t> brushes;
};

TEST_F(CollisionQueryWorldTest, TranslationsAgreeWithTheReference) {
	int hits = 0;
	const auto queries = velmor::bruteForce::TranslationQueries(brushes, velmor::bruteForce::QUERY_COUNT,
	                                                               velmor::bruteForce::TRANSLATION_SEED);
	for (size_t i = 0; i < queries.size(); i++) {
		const auto &q = queries[i];
		kaTraceModel trm;
		trm.SetupBox(kaBounds(-q.box.half.ToVec3(), q.box.half.ToVec3()));
		trace_s tr;
		cm.Translation(&tr, q.box.centre.ToVec3(), q.end.ToVec3(), &trm, q.box.Axis(), CM_CONTENTS_SOLID, model,
		               vec3_origin, mat3_identity);
		const double expected = velmor::bruteForce::TranslationFraction(brushes, q.box, q.end, CM_CONTENTS_SOLID);
		hits += expected < 1.0;
		// Within a twentieth of a unit along the move: a contact met at a shallow angle is found
		// to a few thousandths of a unit along its normal, many times that along the move.
		const double length = Length(q.end - q.box.centre);
		EXPECT_NEAR(tr.fraction * length, expected * length, 5e-2)
			<< "query " << i << ": start " << Describe(q.box.centre) << " end " << Describe(q.end) << " half "
			<< Describe(q.box.half) << " fraction " << tr.fraction << " reference " << expected;
	}
	EXPECT_GT(hits, static_cast<int>(queries.size()) / 4);
}

// The box after a turn, as the result gives it.
box_t EndBox(const box_t &start, const trace_s &tr) {
	box_t box = start;
	box.centre = dvec3(tr.endPos);
	for (int k = 0; k < 3; k++) {
		box.axis[k] = dvec3(tr.endAxis[k]);
	}
	return box;
}

TEST_F(CollisionQueryWorldTest, RotationsAgreeWithTheReferenceAndEndFree) {
	int hits = 0;
	int nearBorders = 0;
	const auto queries = velmor::bruteForce::RotationQueries(brushes, velmor::bruteForce::QUERY_COUNT,
	                                                            velmor::bruteForce::ROTATION_SEED);
	for (size_t i = 0; i < queries.size(); i++) {
		const auto &q = queries[i];
		kaTraceModel trm;
		trm.SetupBox(kaBounds(-q.box.half.ToVec3(), q.box.half.ToVec3()));
		const kaRotation rotation(q.origin.ToVec3(), q.axis.ToVec3(), static_cast<float>(q.angle));
		trace_s tr;
		cm.Rotation(&tr, q.box.centre.ToVec3(), rotation, &trm, mat3_identity, CM_CONTENTS_SOLID, model, vec3_origin,
		            mat3_identity);
		double border;
		const double expected = velmor::bruteForce::RotationFraction(brushes, q.box, q.origin, q.axis, q.angle,
		                                                             CM_CONTENTS_SOLID, &border);
		hits += expected < 1.0;
		double reach = 0.0;
		for (int c = 0; c < 8; c++) {
			reach = std::max(reach, Length(q.box.Corner(c) - q.origin));
		}
		const double arc = std::fabs(q.angle) * velmor::bruteForce::PI / 180.0 * reach;
		const std::string what = "query " + std::to_string(i) + ": centre " + Describe(q.box.centre) + " half " +
		                         Describe(q.box.half) + " origin " + Describe(q.origin) + " axis " + Describe(q.axis) +
		                         " angle " + std::to_string(q.angle);
		// Within a tenth of a unit along the path of the box's farthest corner, unless the reference's
		// contact lies within half a unit of a border of the features that decide it.
		if (border >= 0.5) {
			EXPECT_NEAR(tr.fraction * arc, expected * arc, 0.1)
				<< what << " fraction " << tr.fraction << " reference " << expected;
		} else {
			nearBorders++;
		}
		EXPECT_EQ(velmor::bruteForce::BoxContents(brushes, EndBox(q.box, tr), CM_CONTENTS_SOLID), 0)
			<< what << " ends inside a brush at fraction " << tr.fraction;
	}
	EXPECT_GT(hits, static_cast<int>(queries.size()) / 4);
	EXPECT_LT(nearBorders, static_cast<int>(queries.size()) / 10);
}

// Turns of an axial box past one or two brushes, each checked against the reference and for an end
// pose that is free:
//   - a corner over a brush's top and behind the plane of its side, turning further behind that
//     plane: its line of motion passes through the side face, but the box never nears the brush;
//   - box edges that start parallel to a brush edge (so their lines meet at once) and meet it for
//     real later in the turn;
//   - a box edge whose line meets a brush edge beyond its end first and within it later.
TEST_F(TranslationOracleTest, TurnsPastBrushEdgesAndCornersEndFree) {
	struct turn_t {
		const char *name;
		std::vector<std::pair<kaVec3, kaVec3>> brushes;
		kaVec3 centre, half, origin, axis;
		float angle;
	};
	const turn_t turns[] = {
		{"corner turning behind a side",
		 {{kaVec3(-256, 280, 328), kaVec3(-192, 296, 360)}, {kaVec3(-256, 280, 176), kaVec3(-128, 344, 304)}},
		 kaVec3(-212.73317f, 271.626978f, 386.93457f), kaVec3(5, 13, 22), kaVec3(-232.694271f, 259.47835f, 362.725891f),
		 kaVec3(0.185313794f, -0.53945843f, 0.821366787f), -136.2198486328125f},
		{"edges parallel at the start",
		 {{kaVec3(-640, -896, -640), kaVec3(-512, -880, -512)}},
		 kaVec3(-665.044015f, -938.973917f, -644.313416f), kaVec3(14, 4, 13), kaVec3(-693.03724f, -912.542418f, -621.069702f),
		 kaVec3(-0.659001487f, -0.513074211f, 0.549974442f), -167.318985f},
		{"edge lines meeting beyond an end first",
		 {{kaVec3(864, 776, 240), kaVec3(896, 808, 304)}},
		 kaVec3(939.943638f, 805.107983f, 256.848572f), kaVec3(9, 12, 22), kaVec3(923.151623f, 804.450409f, 257.479767f),
		 kaVec3(0.0180651736f, 0.88167943f, 0.47150296f), -107.14637f},
	};
	int n = 0;
	for (const turn_t &turn : turns) {
		std::string text;
		for (const auto &b : turn.brushes) {
			text += BoxBrushText(b.first, b.second);
		}
		const std::vector<kaCollisionModelLocal *> models = LoadBrushModels("turn" + std::to_string(n++), {text});
		ASSERT_NE(models[0], nullptr);
		std::vector<velmor::bruteForce::boxBrush_t> brushes;
		ASSERT_TRUE(velmor::bruteForce::CollectBoxBrushes(models[0], brushes));
		box_t box;
		box.centre = dvec3(turn.centre);
		box.half = dvec3(turn.half);
		const double expected = velmor::bruteForce::RotationFraction(brushes, box, dvec3(turn.origin), dvec3(turn.axis),
		                                                             turn.angle, CM_CONTENTS_SOLID);
		kaTraceModel trm;
		trm.SetupBox(kaBounds(-turn.half, turn.half));
		trace_s tr;
		cm.Rotation(&tr, turn.centre, kaRotation(turn.origin, turn.axis, turn.angle), &trm, mat3_identity,
		            CM_CONTENTS_SOLID, models[0], vec3_origin, mat3_identity);
		SCOPED_TRACE(turn.name);
		const double arc = std::fabs(turn.angle) * velmor::bruteForce::PI / 180.0 * 40.0;
		EXPECT_NEAR(tr.fraction * arc, expected * arc, 0.1)
			<< "fraction " << tr.fraction << " reference " << expected << "; contact at "
			<< Describe(dvec3(tr.contact.point)) << " normal " << Describe(dvec3(tr.contact.normal));
		EXPECT_EQ(velmor::bruteForce::BoxContents(brushes, EndBox(box, tr), CM_CONTENTS_SOLID), 0)
			<< "ends inside a brush at fraction " << tr.fraction;
	}
}

TEST_F(CollisionQueryWorldTest, ContentsAgreeWithTheReference) {
	int solid = 0;
	const auto queries = velmor::bruteForce::ContentsQueries(brushes, velmor::bruteForce::QUERY_COUNT,
	                                                            velmor::bruteForce::CONTENTS_SEED);
	for (size_t i = 0; i < queries.size(); i++) {
		const box_t &box = queries[i];
		kaTraceModel trm;
		trm.SetupBox(kaBounds(-box.half.ToVec3(), box.half.ToVec3()));
		const int contents =
			cm.Contents(box.centre.ToVec3(), &trm, box.Axis(), CM_CONTENTS_SOLID, model, vec3_origin, mat3_identity);
		const int expected = velmor::bruteForce::BoxContents(brushes, box, CM_CONTENTS_SOLID);
		solid += expected != 0;
		EXPECT_EQ(contents, expected) << "query " << i << ": centre " << Describe(box.centre) << " half "
		                              << Describe(box.half) << " axis " << DescribeRows(box.axis);
	}
	EXPECT_GT(solid, static_cast<int>(queries.size()) / 5);
	EXPECT_LT(solid, static_cast<int>(queries.size()) * 4 / 5);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
