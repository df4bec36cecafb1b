// Contents of places and points, and the contacts of a short move, checked against answers
// worked out apart from the queries: half-space tests, separating axes and models built turned.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/MaterialBuilder.h"
#include "collision/CollisionFixture.h"
#include "engine/decls/DeclMatType.h"
#include "lib/math/Angles.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const int SOLID = 1;

// A convex brush given by planes (normal out), with the corners and edges worked out in double.
struct shape_t {
	std::vector<kaPlane> planes;
	std::vector<kaVec3> corners;
	std::vector<std::pair<int, int>> edges;
	const char *material = "textures/test/solid";
};

void FinishShape(shape_t &s) {
	struct corner_t {
		double p[3];
		std::vector<int> on;
	};
	std::vector<corner_t> corners;
	const size_t n = s.planes.size();
	for (size_t i = 0; i < n; i++) {
		for (size_t j = i + 1; j < n; j++) {
			for (size_t k = j + 1; k < n; k++) {
				const kaPlane *pl[3] = {&s.planes[i], &s.planes[j], &s.planes[k]};
				double m[3][4];
				for (int r = 0; r < 3; r++) {
					m[r][0] = pl[r]->a;
					m[r][1] = pl[r]->b;
					m[r][2] = pl[r]->c;
					m[r][3] = -static_cast<double>(pl[r]->d);
				}
				const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
				                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
				                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
				if (std::fabs(det) < 1e-9) {
					continue;
				}
				corner_t c;
				for (int axis = 0; axis < 3; axis++) {
					double mm[3][3];
					for (int r = 0; r < 3; r++) {
						for (int col = 0; col < 3; col++) {
							mm[r][col] = col == axis ? m[r][3] : m[r][col];
						}
					}
					c.p[axis] = (mm[0][0] * (mm[1][1] * mm[2][2] - mm[1][2] * mm[2][1]) -
					             mm[0][1] * (mm[1][0] * mm[2][2] - mm[1][2] * mm[2][0]) +
					             mm[0][2] * (mm[1][0] * mm[2][1] - mm[1][1] * mm[2][0])) /
					            det;
				}
				bool inside = true;
				for (size_t q = 0; q < n && inside; q++) {
					const double d = s.planes[q].a * c.p[0] + s.planes[q].b * c.p[1] + s.planes[q].c * c.p[2] +
					                 s.planes[q].d;
					inside = d < 1e-3;
					if (std::fabs(d) < 1e-3) {
						c.on.push_back(static_cast<int>(q));
					}
				}
				bool known = false;
				for (const corner_t &o : corners) {
					known |= std::fabs(o.p[0] - c.p[0]) + std::fabs(o.p[1] - c.p[1]) + std::fabs(o.p[2] - c.p[2]) < 1e-3;
				}
				if (inside && !known) {
					corners.push_back(c);
				}
			}
		}
	}
	for (const corner_t &c : corners) {
		s.corners.push_back(kaVec3(static_cast<float>(c.p[0]), static_cast<float>(c.p[1]), static_cast<float>(c.p[2])));
	}
	for (size_t i = 0; i < corners.size(); i++) {
		for (size_t j = i + 1; j < corners.size(); j++) {
			int shared = 0;
			for (int a : corners[i].on) {
				for (int b : corners[j].on) {
					shared += a == b;
				}
			}
			if (shared >= 2) {
				s.edges.emplace_back(static_cast<int>(i), static_cast<int>(j));
			}
		}
	}
}

shape_t BoxShape(const kaVec3 &mins, const kaVec3 &maxs, const char *material = "textures/test/solid") {
	shape_t s;
	s.material = material;
	s.planes = {kaPlane(0, 0, -1, mins.z), kaPlane(0, 0, 1, -maxs.z), kaPlane(-1, 0, 0, mins.x),
	            kaPlane(1, 0, 0, -maxs.x), kaPlane(0, -1, 0, mins.y), kaPlane(0, 1, 0, -maxs.y)};
	FinishShape(s);
	return s;
}

// A box with one corner edge cut off by the plane normal . x = dist (normal of 45 degrees).
shape_t WedgeShape(const kaVec3 &mins, const kaVec3 &maxs, const kaVec3 &normal, float offset) {
	shape_t s = BoxShape(mins, maxs);
	kaVec3 n = normal;
	n.Normalize();
	s.planes.push_back(kaPlane(n.x, n.y, n.z, -offset / normal.Length()));
	s.corners.clear();
	s.edges.clear();
	FinishShape(s);
	return s;
}

std::string ShapeText(const shape_t &s) {
	std::string text = "{\n brushDef3\n {\n";
	for (const kaPlane &p : s.planes) {
		char line[256];
		snprintf(line, sizeof(line), "  ( %.9g %.9g %.9g %.9g ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"%s\"\n", p.a, p.b,
		         p.c, p.d, s.material);
		text += line;
	}
	text += " }\n}\n";
	return text;
}

// The shape posed: every point q becomes q . axis + origin.
shape_t PosedShape(const shape_t &s, const kaVec3 &origin, const kaMat3 &axis) {
	shape_t out;
	out.material = s.material;
	for (const kaPlane &p : s.planes) {
		const kaVec3 n = p.Normal() * axis;
		out.planes.push_back(kaPlane(n.x, n.y, n.z, p.d - n * origin));
	}
	for (const kaVec3 &c : s.corners) {
		out.corners.push_back(c * axis + origin);
	}
	out.edges = s.edges;
	return out;
}

// Largest signed distance of the point from the brush's planes: below 0 inside.
double Depth(const shape_t &s, const kaVec3 &p) {
	double depth = -1e30;
	for (const kaPlane &pl : s.planes) {
		depth = std::max(depth, static_cast<double>(pl.a) * p.x + static_cast<double>(pl.b) * p.y +
		                            static_cast<double>(pl.c) * p.z + pl.d);
	}
	return depth;
}

// Separation of two convex point sets along the largest-gap axis of the candidates: positive
// when they are apart (a lower bound of their distance), negative by the depth of their overlap.
double Separation(const std::vector<kaVec3> &a, const std::vector<kaVec3> &b, const std::vector<kaVec3> &axes) {
	double best = -1e30;
	for (const kaVec3 &axis : axes) {
		const double len = std::sqrt(static_cast<double>(axis.x) * axis.x + static_cast<double>(axis.y) * axis.y +
		                             static_cast<double>(axis.z) * axis.z);
		if (len < 1e-6) {
			continue;
		}
		double amin = 1e30, amax = -1e30, bmin = 1e30, bmax = -1e30;
		for (const kaVec3 &p : a) {
			const double d = (static_cast<double>(p.x) * axis.x + static_cast<double>(p.y) * axis.y +
			                  static_cast<double>(p.z) * axis.z) / len;
			amin = std::min(amin, d);
			amax = std::max(amax, d);
		}
		for (const kaVec3 &p : b) {
			const double d = (static_cast<double>(p.x) * axis.x + static_cast<double>(p.y) * axis.y +
			                  static_cast<double>(p.z) * axis.z) / len;
			bmin = std::min(bmin, d);
			bmax = std::max(bmax, d);
		}
		best = std::max(best, std::max(bmin - amax, amin - bmax));
	}
	return best;
}

// A box trace model placed at pos with axis, as the query places it.
struct placedBox_t {
	std::vector<kaVec3> corners;
	kaMat3 axis;
};

placedBox_t PlaceBox(const kaTraceModel &trm, const kaVec3 &pos, const kaMat3 &axis) {
	placedBox_t box;
	box.axis = axis;
	for (int i = 0; i < trm.vertexCount; i++) {
		box.corners.push_back(trm.vertices[i] * axis + pos);
	}
	return box;
}

double BoxSeparation(const placedBox_t &box, const shape_t &s) {
	std::vector<kaVec3> axes = {box.axis[0], box.axis[1], box.axis[2]};
	for (const kaPlane &p : s.planes) {
		axes.push_back(p.Normal());
	}
	for (const auto &e : s.edges) {
		const kaVec3 dir = s.corners[e.second] - s.corners[e.first];
		for (int i = 0; i < 3; i++) {
			axes.push_back(box.axis[i].Cross(dir));
		}
	}
	return Separation(box.corners, s.corners, axes);
}

kaMat3 RandomAxis(std::mt19937 &random) {
	std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
	return kaAngles(angle(random), angle(random), angle(random)).ToMat3();
}

// Bitwise equality of two results, padding aside.
bool SameBits(const trace_s &a, const trace_s &b) {
	auto same = [](const void *x, const void *y, size_t n) { return std::memcmp(x, y, n) == 0; };
	return same(&a.fraction, &b.fraction, sizeof(float)) && same(&a.endPos, &b.endPos, sizeof(kaVec3)) &&
	       same(&a.endAxis, &b.endAxis, sizeof(kaMat3)) && a.contact.kind == b.contact.kind &&
	       same(&a.contact.point, &b.contact.point, sizeof(kaVec3)) &&
	       same(&a.contact.normal, &b.contact.normal, sizeof(kaVec3)) &&
	       same(&a.contact.planeDist, &b.contact.planeDist, sizeof(float)) && a.contact.contents == b.contact.contents &&
	       a.contact.material == b.contact.material && a.contact.modelFeature == b.contact.modelFeature &&
	       a.contact.trmFeature == b.contact.trmFeature && a.contact.materialType == b.contact.materialType;
}

class CollisionContentsTest : public CollisionFixture {
protected:
	// Loads a map whose world is empty and whose further entities each hold one group of shapes;
	// returns the models in the same order.
	std::vector<kaCollisionModelLocal *> LoadModels(const std::string &name,
	                                                const std::vector<std::vector<shape_t>> &groups) {
		std::string entities;
		for (size_t i = 0; i < groups.size(); i++) {
			std::string primitives;
			for (const shape_t &s : groups[i]) {
				primitives += ShapeText(s);
			}
			entities += EntityText(("shape" + std::to_string(i)).c_str(), primitives);
		}
		maps.push_back(WriteAndParseMap(name, MapText("", entities), "PROC \"4\" 0\n"));
		cm.LoadMap(maps.back().get(), false);
		std::vector<kaCollisionModelLocal *> models;
		for (size_t i = 0; i < groups.size(); i++) {
			models.push_back(cm.FindModel(("maps/" + name + "/shape" + std::to_string(i)).c_str()));
			EXPECT_NE(models.back(), nullptr);
		}
		return models;
	}

	kaCollisionModelLocal *LoadModel(const std::string &name, const std::vector<shape_t> &shapes) {
		return LoadModels(name, {shapes})[0];
	}

	int ContentsOfMaterial(const char *name) { return Material(name)->GetContentFlags(); }

	trace_s Position(const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &axis, kaCollisionModelLocal *model,
	                 const kaVec3 &origin = vec3_origin, const kaMat3 &modelAxis = mat3_identity) {
		trace_s tr{};
		cm.ContentsTrm(&tr, start, trm, axis, -1, model, origin, modelAxis);
		return tr;
	}

	static kaTraceModel Box(const kaVec3 &mins, const kaVec3 &maxs) {
		kaTraceModel trm;
		trm.SetupBox(kaBounds(mins, maxs));
		return trm;
	}

	std::vector<std::unique_ptr<kaMapFile>> maps;
};

TEST_F(CollisionContentsTest, PointContentsIsTheContentsOfTheContainingBrush) {
	std::mt19937 random(77);
	std::uniform_int_distribution<int> coord(-96, 96);
	std::uniform_int_distribution<int> size(4, 48);
	const char *materials[] = {"textures/test/solid", "textures/test/water", "textures/test/clip"};
	for (int round = 0; round < 12; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		// Brushes kept apart, so each point lies in one at most.
		std::vector<shape_t> shapes;
		while (shapes.size() < 5) {
			const kaVec3 mins(coord(random), coord(random), coord(random));
			const kaVec3 maxs = mins + kaVec3(size(random), size(random), size(random));
			bool apart = true;
			for (const shape_t &s : shapes) {
				kaBounds b;
				b.FromPoints(s.corners.data(), static_cast<int>(s.corners.size()));
				apart &= mins.x > b[1].x + 1 || maxs.x < b[0].x - 1 || mins.y > b[1].y + 1 || maxs.y < b[0].y - 1 ||
				         mins.z > b[1].z + 1 || maxs.z < b[0].z - 1;
			}
			if (!apart) {
				continue;
			}
			shape_t s = (random() & 1) ? BoxShape(mins, maxs)
			                           : WedgeShape(mins, maxs, kaVec3(1, 0, 1), mins.x + mins.z + (maxs.x - mins.x));
			s.material = materials[random() % 3];
			shapes.push_back(s);
		}
		kaCollisionModelLocal *model = LoadModel("points" + std::to_string(round), shapes);
		ASSERT_NE(model, nullptr);
		const kaVec3 origin(37.5f, -12.25f, 5.0f);
		const kaMat3 axis = RandomAxis(random);
		std::uniform_real_distribution<float> anywhere(-100.0f, 150.0f);
		int inside = 0;
		std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
		for (int i = 0; i < 3000; i++) {
			kaVec3 p(anywhere(random), anywhere(random), anywhere(random));
			if (i & 1) {
				// Near a brush, so that about half the points fall inside one.
				kaBounds b;
				const shape_t &s = shapes[random() % shapes.size()];
				b.FromPoints(s.corners.data(), static_cast<int>(s.corners.size()));
				for (int k = 0; k < 3; k++) {
					p[k] = b[0][k] + unit(random) * (b[1][k] - b[0][k]);
				}
			}
			int expected = 0;
			bool nearFace = false;
			for (const shape_t &s : shapes) {
				const double depth = Depth(s, p);
				nearFace |= std::fabs(depth) < 1e-3;
				if (depth < 0.0) {
					expected = ContentsOfMaterial(s.material);
				}
			}
			if (nearFace) {
				continue;
			}
			inside += expected != 0;
			ASSERT_EQ(cm.PointContents(p, model), expected) << p.x << " " << p.y << " " << p.z;
			ASSERT_EQ(cm.Contents(p, nullptr, mat3_identity, -1, model, vec3_origin, mat3_identity), expected);
			// The same point of the model posed somewhere else.
			const kaVec3 world = p * axis + origin;
			ASSERT_EQ(cm.TransformedPointContents(world, model, origin, axis), expected);
			const trace_s tr = Position(world, nullptr, mat3_identity, model, origin, axis);
			EXPECT_EQ(tr.fraction, expected != 0 ? 0.0f : 1.0f);
			EXPECT_EQ(tr.endPos, world);
		}
		EXPECT_GT(inside, 300);
	}
}

TEST_F(CollisionContentsTest, PointsOnFacesAndSplits) {
	// A floor under a grid of pillars: the floor spans every split, so it is filed at the root,
	// and a water brush sunk into the floor is filed below it.
	std::vector<shape_t> shapes = {BoxShape(kaVec3(0, 0, 0), kaVec3(256, 256, 16)),
	                               BoxShape(kaVec3(100, 100, 4), kaVec3(110, 110, 12), "textures/test/water")};
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			shapes.push_back(BoxShape(kaVec3(i * 64.0f + 8, j * 64.0f + 8, 16), kaVec3(i * 64.0f + 24, j * 64.0f + 24, 32),
			                          "textures/test/clip"));
		}
	}
	kaCollisionModelLocal *model = LoadModel("faces", shapes);
	ASSERT_NE(model, nullptr);
	ASSERT_NE(model->rootNode, nullptr);
	ASSERT_NE(model->rootNode->planeType, -1);
	ASSERT_NE(model->rootNode->brushes, nullptr);
	ASSERT_EQ(model->rootNode->brushes->b->bounds[1], kaVec3(256, 256, 16));
	const int clip = ContentsOfMaterial("textures/test/clip");
	const int water = ContentsOfMaterial("textures/test/water");

	// On a face is outside: a distance of 0 is not below 0, even where two brushes meet.
	EXPECT_EQ(cm.PointContents(kaVec3(40, 40, 16), model), 0);
	EXPECT_EQ(cm.PointContents(kaVec3(40, 40, 15.99f), model), SOLID);
	EXPECT_EQ(cm.PointContents(kaVec3(16, 16, 16), model), 0);
	EXPECT_EQ(cm.PointContents(kaVec3(8, 16, 20), model), 0);
	EXPECT_EQ(cm.PointContents(kaVec3(8.01f, 16, 20), model), clip);

	// The floor at the root is met before the water below it: its contents, not the union.
	EXPECT_EQ(cm.PointContents(kaVec3(105, 105, 8), model), SOLID);
	EXPECT_NE(SOLID, water);
	EXPECT_EQ(cm.PointContents(kaVec3(200, 40, 1), model), SOLID);

	// A point exactly on a split goes to child 1.
	kaVec3 p(128, 50, 20);
	for (cm_node_s *node = model->rootNode; node->planeType != -1;) {
		p[node->planeType] = node->planeDist;
		cm_node_s *leaf = cm.PointNode(p, model);
		ASSERT_NE(leaf, nullptr);
		bool underChild1 = false;
		std::vector<cm_node_s *> stack = {node->children[1]};
		while (!stack.empty()) {
			cm_node_s *n = stack.back();
			stack.pop_back();
			underChild1 |= n == leaf;
			if (n->planeType != -1) {
				stack.push_back(n->children[0]);
				stack.push_back(n->children[1]);
			}
		}
		EXPECT_EQ(leaf->planeType, -1);
		EXPECT_TRUE(underChild1);
		node = node->children[1];
	}
}

TEST_F(CollisionContentsTest, BoxContentsAgreeWithSeparatingAxes) {
	std::mt19937 random(4242);
	std::uniform_int_distribution<int> coord(-48, 48);
	std::uniform_int_distribution<int> size(8, 48);
	std::uniform_real_distribution<float> half(0.5f, 20.0f);
	std::uniform_real_distribution<float> anywhere(-24.0f, 24.0f);
	int hits = 0;
	int misses = 0;
	for (int round = 0; round < 16; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		std::vector<shape_t> shapes;
		const int count = 1 + static_cast<int>(random() % 4);
		for (int i = 0; i < count; i++) {
			const kaVec3 mins(coord(random), coord(random), coord(random));
			const kaVec3 maxs = mins + kaVec3(size(random), size(random), size(random));
			const kaVec3 normals[] = {kaVec3(1, 0, 1), kaVec3(-1, 1, 0), kaVec3(0, -1, -1)};
			const int cut = static_cast<int>(random() % 4);
			if (cut == 3) {
				shapes.push_back(BoxShape(mins, maxs));
			} else {
				// The cut passes through the box's centre, so it always removes a corner edge.
				const kaVec3 n = normals[cut];
				const kaVec3 centre = (mins + maxs) * 0.5f;
				shapes.push_back(WedgeShape(mins, maxs, n, std::floor(n * centre)));
			}
		}
		kaCollisionModelLocal *model = LoadModel("sat" + std::to_string(round), shapes);
		ASSERT_NE(model, nullptr);
		for (int i = 0; i < 400; i++) {
			const kaVec3 h(half(random), half(random), half(random));
			const kaTraceModel trm = Box(-h, h);
			const kaMat3 axis = (i % 3 == 0) ? mat3_identity : RandomAxis(random);
			// Near a corner of a brush, where the boxes meet it in every way.
			const shape_t &near = shapes[random() % shapes.size()];
			const kaVec3 pos = near.corners[random() % near.corners.size()] +
			                   kaVec3(anywhere(random), anywhere(random), anywhere(random));
			const placedBox_t box = PlaceBox(trm, pos, axis);
			bool overlap = false;
			bool touching = false;
			for (const shape_t &s : shapes) {
				const double sep = BoxSeparation(box, s);
				touching |= std::fabs(sep) < 0.01;
				overlap |= sep < 0.0;
			}
			if (touching) {
				continue;
			}
			(overlap ? hits : misses)++;
			const int contents = cm.Contents(pos, &trm, axis, -1, model, vec3_origin, mat3_identity);
			ASSERT_EQ(contents, overlap ? SOLID : 0) << "box at " << pos.x << " " << pos.y << " " << pos.z << " half "
			                                         << h.x << " " << h.y << " " << h.z << " query " << i;
			// Only the mask's bits count.
			if (overlap) {
				ASSERT_EQ(cm.Contents(pos, &trm, axis, 0x4, model, vec3_origin, mat3_identity), 0);
			}
		}
	}
	EXPECT_GT(hits, 500);
	EXPECT_GT(misses, 500);
}

// The builder clips huge windings to make the faces of a turned brush, which leaves their
// corners a few hundredths of a unit off; the model built in place is only that exact.
const double BUILT_TURNED_PRECISION = 0.05;

TEST_F(CollisionContentsTest, APosedModelAnswersLikeTheModelBuiltInPlace) {
	std::mt19937 random(99);
	std::uniform_real_distribution<float> place(-300.0f, 300.0f);
	std::uniform_real_distribution<float> half(0.5f, 16.0f);
	std::uniform_real_distribution<float> near(-20.0f, 20.0f);
	// The shapes lie further apart than any box reaches, so no box meets two of them.
	const std::vector<shape_t> shapes = {
		BoxShape(kaVec3(0, 0, 0), kaVec3(32, 32, 16)),
		WedgeShape(kaVec3(100, 0, 0), kaVec3(132, 24, 40), kaVec3(1, 0, 1), 150),
		BoxShape(kaVec3(0, 100, -8), kaVec3(16, 124, 40), "textures/test/water")};
	for (int round = 0; round < 6; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		const kaVec3 origin(place(random), place(random), place(random));
		const kaMat3 axis = RandomAxis(random);
		std::vector<shape_t> posed;
		for (const shape_t &s : shapes) {
			posed.push_back(PosedShape(s, origin, axis));
		}
		const std::vector<kaCollisionModelLocal *> models = LoadModels("posed" + std::to_string(round), {shapes, posed});
		ASSERT_NE(models[0], nullptr);
		ASSERT_NE(models[1], nullptr);
		int hits = 0;
		for (int i = 0; i < 300; i++) {
			const shape_t &s = shapes[random() % shapes.size()];
			const kaVec3 local = s.corners[random() % s.corners.size()] + kaVec3(near(random), near(random), near(random));
			const kaVec3 pos = local * axis + origin;
			const kaVec3 h(half(random), half(random), half(random));
			const kaTraceModel trm = Box(-h, h);
			const kaMat3 trmAxis = (i % 4 == 0) ? mat3_identity : RandomAxis(random);
			const placedBox_t box = PlaceBox(trm, pos, trmAxis);
			int truth = 0;
			bool touching = false;
			bool nearBuilt = false;
			bool pointNearFace = false;
			bool pointNearBox = false;
			for (const shape_t &p : posed) {
				pointNearBox |= std::fabs(Depth(p, pos)) < 0.15;
				const double sep = BoxSeparation(box, p);
				touching |= std::fabs(sep) < 1e-3;
				nearBuilt |= std::fabs(sep) < BUILT_TURNED_PRECISION;
				pointNearFace |= std::fabs(Depth(p, pos)) < 1e-3;
				if (sep < 0.0) {
					truth = ContentsOfMaterial(p.material);
				}
			}
			if (!touching) {
				const int contents = cm.Contents(pos, &trm, trmAxis, -1, models[0], origin, axis);
				hits += contents != 0;
				ASSERT_EQ(contents, truth) << "query " << i;
				if (!nearBuilt) {
					ASSERT_EQ(cm.Contents(pos, &trm, trmAxis, -1, models[1], vec3_origin, mat3_identity), contents)
						<< "query " << i;
				}
			}
			if (!pointNearFace) {
				ASSERT_EQ(cm.Contents(pos, nullptr, trmAxis, -1, models[0], origin, axis),
				          cm.PointContents(pos, models[1]));
			}
			// A point agrees with a tiny box at the same place. The edge tests of a box this far
			// from the model's origin resolve a few hundredths of a unit, so it keeps clear by more.
			if (!pointNearBox) {
				const kaTraceModel tiny = Box(kaVec3(-0.05f, -0.05f, -0.05f), kaVec3(0.05f, 0.05f, 0.05f));
				ASSERT_EQ(cm.Contents(pos, &tiny, mat3_identity, -1, models[0], origin, axis),
				          cm.Contents(pos, nullptr, mat3_identity, -1, models[0], origin, axis));
			}
		}
		EXPECT_GT(hits, 60);
	}
}

TEST_F(CollisionContentsTest, HowAPositionTestFindsSolid) {
	moDeclMatType brushType;
	MaterialBuilder(*const_cast<kaMaterial *>(Material("textures/test/clip"))).DefaultType(&brushType);
	kaCollisionModelLocal *model =
		LoadModel("kinds", {BoxShape(kaVec3(0, 0, 0), kaVec3(64, 64, 64), "textures/test/clip"),
		                    BoxShape(kaVec3(200, 0, 0), kaVec3(264, 64, 2)),
		                    BoxShape(kaVec3(400, 0, 30), kaVec3(500, 2, 32))});
	ASSERT_NE(model, nullptr);
	const int clip = ContentsOfMaterial("textures/test/clip");

	// One corner of the box pokes into the brush: that vertex, and the brush's nearest plane.
	const kaTraceModel trm = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	const kaVec3 pos(70, 69, 71);
	trace_s tr = Position(pos, &trm, mat3_identity, model);
	int corner = -1;
	for (int i = 0; i < trm.vertexCount; i++) {
		if (kaBounds(kaVec3(0, 0, 0), kaVec3(64, 64, 64)).ContainsPoint(trm.vertices[i] + pos)) {
			corner = i;
		}
	}
	ASSERT_NE(corner, -1);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.contact.contents, clip);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_TRM_VERTEX);
	EXPECT_EQ(tr.contact.trmFeature, corner);
	EXPECT_EQ(tr.contact.modelFeature, 0);
	EXPECT_EQ(tr.contact.point, trm.vertices[corner] + pos);
	// The corner lies 2 in from x, 3 from y and 1 from z: z's face is nearest.
	EXPECT_EQ(tr.contact.normal, kaVec3(0, 0, 1));
	EXPECT_EQ(tr.contact.planeDist, 64.0f);
	EXPECT_EQ(tr.contact.material, Material("textures/test/clip"));
	EXPECT_EQ(tr.contact.materialType, &brushType);

	// A thin slab through a box whose corners all lie outside it: a box edge goes through the slab.
	const kaTraceModel small = Box(kaVec3(-4, -4, -8), kaVec3(4, 4, 8));
	tr = Position(kaVec3(232, 32, 1), &small, mat3_identity, model);
	EXPECT_EQ(tr.contact.contents, SOLID);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_EDGE);
	EXPECT_GE(tr.contact.trmFeature, 1);
	EXPECT_EQ(std::fabs(tr.contact.normal.z), 1.0f);
	EXPECT_LT(tr.contact.point.z * tr.contact.normal.z - tr.contact.planeDist, 0.0f);   // the end behind the face

	// A thin bar through a big box: an edge of the model goes through a face of the box.
	const kaTraceModel big = Box(kaVec3(-20, -20, -20), kaVec3(20, 20, 20));
	tr = Position(kaVec3(450, 1, 31), &big, mat3_identity, model);
	EXPECT_EQ(tr.contact.contents, SOLID);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_EDGE);
	EXPECT_GE(tr.contact.trmFeature, 0);
	EXPECT_LT(tr.contact.trmFeature, 6);
	EXPECT_NE(tr.contact.modelFeature, 0);
	EXPECT_EQ(std::fabs(tr.contact.normal.x), 1.0f);

	// The box swallows a corner edge of the slab: model vertices lie inside the box, no box
	// vertex inside the slab, and the box face at x = 205 is the nearest to them.
	tr = Position(kaVec3(185, 50, 1), &big, mat3_identity, model);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_MODEL_VERTEX);
	EXPECT_EQ(tr.contact.normal, kaVec3(-1, 0, 0));
	EXPECT_EQ(tr.contact.planeDist, -205.0f);
	EXPECT_EQ(tr.contact.trmFeature, 0);
	EXPECT_EQ(tr.contact.point.x, 200.0f);
	EXPECT_EQ(model->vertices[tr.contact.modelFeature].p, tr.contact.point);

	// Free space.
	tr = Position(kaVec3(100, 100, 100), &trm, mat3_identity, model);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_EQ(tr.contact.contents, 0);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_NONE);
	EXPECT_EQ(tr.contact.material, nullptr);
}

// A flat patch has no brush and no thickness: only the box's edges can find it, whichever way
// they run through it.
TEST_F(CollisionContentsTest, AThinSurfaceThroughABoxIsFoundByTheBoxEdges) {
	moDeclMatType surfaceType;
	MaterialBuilder(*const_cast<kaMaterial *>(Material("textures/test/solid"))).DefaultType(&surfaceType);
	const std::string patch =
		"{\n patchDef2\n {\n  \"textures/test/solid\"\n  ( 3 3 0 0 0 )\n  (\n"
		"   ( ( 0 0 0 0 0 ) ( 0 32 0 0 0.5 ) ( 0 64 0 0 1 ) )\n"
		"   ( ( 32 0 0 0.5 0 ) ( 32 32 0 0.5 0.5 ) ( 32 64 0 0.5 1 ) )\n"
		"   ( ( 64 0 0 1 0 ) ( 64 32 0 1 0.5 ) ( 64 64 0 1 1 ) )\n  )\n }\n}\n";
	maps.push_back(WriteAndParseMap("sheet", MapText("", EntityText("sheet", patch)), "PROC \"4\" 0\n"));
	cm.LoadMap(maps.back().get(), false);
	kaCollisionModelLocal *model = cm.FindModel("maps/sheet/sheet");
	ASSERT_NE(model, nullptr);
	ASSERT_EQ(model->numBrushes, 0);

	const kaTraceModel trm = Box(kaVec3(-4, -4, -8), kaVec3(4, 4, 8));
	const kaMat3 upsideDown = kaAngles(0, 0, 180).ToMat3();
	const kaMat3 axes[2] = {mat3_identity, upsideDown};
	for (int a = 0; a < 2; a++) {
		SCOPED_TRACE(a == 0 ? "upright" : "upside down");
		const trace_s tr = Position(kaVec3(20, 40, 1), &trm, axes[a], model);
		EXPECT_EQ(tr.fraction, 0.0f);
		EXPECT_EQ(tr.contact.contents, SOLID);
		EXPECT_EQ(tr.contact.kind, CONTACT_KIND_EDGE);
		EXPECT_EQ(std::fabs(tr.contact.normal.z), 1.0f);
		EXPECT_EQ(tr.contact.planeDist, 0.0f);
		// The reported end of the edge lies behind the surface, 7 units off it.
		EXPECT_NEAR(tr.contact.point * tr.contact.normal - tr.contact.planeDist, -7.0f, 1e-4f);
		ASSERT_GE(tr.contact.trmFeature, 1);
		ASSERT_LE(tr.contact.trmFeature, trm.edgeCount);
		const trmEdge_t &edge = trm.edges[tr.contact.trmFeature];
		EXPECT_NE(trm.vertices[edge.vertexNums[0]].z, trm.vertices[edge.vertexNums[1]].z);
		EXPECT_EQ(tr.contact.material, Material("textures/test/solid"));
		EXPECT_EQ(tr.contact.materialType, &surfaceType);
	}
	// Beside the sheet, or wholly above it, nothing.
	EXPECT_EQ(cm.Contents(kaVec3(80, 40, 1), &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 0);
	EXPECT_EQ(cm.Contents(kaVec3(20, 40, 9), &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 0);
}

TEST_F(CollisionContentsTest, APositionTestsContactStaysInModelSpace) {
	kaCollisionModelLocal *model = LoadModel("modelspace", {BoxShape(kaVec3(0, 0, 0), kaVec3(64, 64, 64))});
	ASSERT_NE(model, nullptr);
	const kaVec3 origin(1000, -500, 250);
	const kaMat3 axis = kaAngles(0, 90, 0).ToMat3();
	const kaTraceModel trm = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	const kaVec3 local(70, 69, 71);
	const trace_s inPlace = Position(local, &trm, mat3_identity, model);
	const trace_s posed = Position(local * axis + origin, &trm, axis, model, origin, axis);
	ASSERT_EQ(posed.fraction, 0.0f);
	EXPECT_EQ(posed.contact.kind, CONTACT_KIND_TRM_VERTEX);
	EXPECT_EQ(posed.contact.trmFeature, inPlace.contact.trmFeature);
	EXPECT_TRUE(posed.contact.point.Compare(inPlace.contact.point, 1e-3f));
	EXPECT_TRUE(posed.contact.normal.Compare(inPlace.contact.normal, 1e-5f));
	EXPECT_NEAR(posed.contact.planeDist, inPlace.contact.planeDist, 1e-3f);
	EXPECT_EQ(posed.endPos, local * axis + origin);
	EXPECT_EQ(posed.endAxis, axis);
}

TEST_F(CollisionContentsTest, ANullModelIsFatal) {
	const kaTraceModel trm = Box(kaVec3(-8, -8, -8), kaVec3(8, 8, 8));
	trace_s tr{};
	auto fatal = [&](auto query) -> std::string {
		try {
			query();
		} catch (const kaFatalErrorForTest &e) {
			return e.message;
		}
		return "returned";
	};
	EXPECT_EQ(fatal([&] { cm.Contents(vec3_origin, &trm, mat3_identity, -1, nullptr, vec3_origin, mat3_identity); }),
	          "Contents model passed was nullptr");
	EXPECT_EQ(fatal([&] { cm.ContentsTrm(&tr, vec3_origin, &trm, mat3_identity, -1, nullptr, vec3_origin, mat3_identity); }),
	          "ContentsTrm model passed was nullptr");
	EXPECT_EQ(fatal([&] { cm.PointContents(vec3_origin, nullptr); }), "PointContents model passed was nullptr");
}

TEST_F(CollisionContentsTest, RepeatedQueriesGiveTheSameBits) {
	kaCollisionModelLocal *model =
		LoadModel("repeat", {BoxShape(kaVec3(0, 0, 0), kaVec3(64, 64, 64)),
		                     WedgeShape(kaVec3(80, 0, 0), kaVec3(120, 40, 40), kaVec3(1, 0, 1), 140)});
	ASSERT_NE(model, nullptr);
	std::mt19937 random(5);
	std::uniform_real_distribution<float> anywhere(-20.0f, 140.0f);
	std::uniform_real_distribution<float> half(0.5f, 12.0f);
	struct query_t {
		kaVec3 pos;
		kaTraceModel trm;
		kaMat3 axis;
	};
	std::vector<query_t> queries;
	for (int i = 0; i < 200; i++) {
		const kaVec3 h(half(random), half(random), half(random));
		queries.push_back({kaVec3(anywhere(random), anywhere(random), anywhere(random)), Box(-h, h), RandomAxis(random)});
	}
	const kaVec3 origin(3, 4, 5);
	const kaMat3 axis = kaAngles(10, 20, 30).ToMat3();
	std::vector<trace_s> first;
	for (const query_t &q : queries) {
		first.push_back(Position(q.pos, &q.trm, q.axis, model, origin, axis));
	}
	// In reverse, so that stamps and side caches left by other queries differ.
	for (size_t i = queries.size(); i-- > 0;) {
		const trace_s again = Position(queries[i].pos, &queries[i].trm, queries[i].axis, model, origin, axis);
		EXPECT_TRUE(SameBits(first[i], again)) << "query " << i;
	}
}

TEST_F(CollisionContentsTest, ContactsOfABoxRestingOnAFloor) {
	kaCollisionModelLocal *model = LoadModel("floor", {BoxShape(kaVec3(-256, -256, -16), kaVec3(256, 256, 0))});
	ASSERT_NE(model, nullptr);
	const kaTraceModel trm = Box(kaVec3(-16, -16, 0), kaVec3(16, 16, 32));
	const kaVec6 down(0, 0, -1, 0, 0, 0);
	const kaVec3 start(10, 20, CM_SURFACE_GAP);
	const float depth = CM_SURFACE_GAP + 0.25f;

	contactInfo_t all[16];
	const int count = cm.Contacts(all, 16, start, down, depth, &trm, mat3_identity, -1, model, vec3_origin, mat3_identity);
	ASSERT_GE(count, 4);
	for (int i = 0; i < count; i++) {
		EXPECT_EQ(all[i].normal, kaVec3(0, 0, 1));
		EXPECT_NEAR(all[i].planeDist, 0.0f, 1e-6f);
		EXPECT_EQ(all[i].contents, SOLID);
	}
	EXPECT_FALSE(cm.getContacts);
	EXPECT_EQ(cm.maxContacts, 0);

	// Room for two: the first two found, nothing written past them.
	contactInfo_t two[3];
	std::memset(two, 0x5a, sizeof(two));
	ASSERT_EQ(cm.Contacts(two, 2, start, down, depth, &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 2);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(two[i].kind, all[i].kind);
		EXPECT_EQ(two[i].point, all[i].point);
		EXPECT_EQ(two[i].trmFeature, all[i].trmFeature);
	}
	const unsigned char *past = reinterpret_cast<const unsigned char *>(&two[2]);
	for (size_t i = 0; i < sizeof(contactInfo_t); i++) {
		ASSERT_EQ(past[i], 0x5a);
	}

	// No room, no array, no depth: no contacts.
	EXPECT_EQ(cm.Contacts(two, 0, start, down, depth, &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 0);
	EXPECT_EQ(cm.Contacts(nullptr, 4, start, down, depth, &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 0);
	EXPECT_EQ(cm.Contacts(all, 16, start, down, 0.0f, &trm, mat3_identity, -1, model, vec3_origin, mat3_identity), 0);
}

TEST_F(CollisionContentsTest, ContactsComeBackInWorldSpace) {
	kaCollisionModelLocal *model = LoadModel("floorposed", {BoxShape(kaVec3(-256, -256, -16), kaVec3(256, 256, 0))});
	ASSERT_NE(model, nullptr);
	const kaTraceModel trm = Box(kaVec3(-16, -16, 0), kaVec3(16, 16, 32));
	const kaVec3 origin(100, -40, 300);
	const kaMat3 axis = kaAngles(30, 45, 10).ToMat3();
	const kaVec3 local(10, 20, CM_SURFACE_GAP);
	const kaVec3 start = local * axis + origin;
	const kaVec3 worldDown = kaVec3(0, 0, -1) * axis;
	const kaVec6 down(worldDown.x, worldDown.y, worldDown.z, 0, 0, 0);
	const kaVec3 worldUp = kaVec3(0, 0, 1) * axis;

	contactInfo_t contacts[16];
	const int count = cm.Contacts(contacts, 16, start, down, CM_SURFACE_GAP + 0.25f, &trm, axis, -1, model, origin, axis);
	ASSERT_GE(count, 4);
	for (int i = 0; i < count; i++) {
		SCOPED_TRACE("contact " + std::to_string(i));
		EXPECT_TRUE(contacts[i].normal.Compare(worldUp, 1e-5f));
		EXPECT_NEAR(contacts[i].planeDist, worldUp * origin, 1e-2f);
		EXPECT_NEAR(contacts[i].normal * contacts[i].point, contacts[i].planeDist, 0.3f);
		// Each lies under a bottom corner of the box.
		bool underCorner = false;
		for (int c = 0; c < 4; c++) {
			const kaVec3 corner = trm.vertices[c] * axis + start;
			underCorner |= (contacts[i].point - corner).Cross(worldUp).Length() < 1e-2f;
		}
		EXPECT_TRUE(underCorner);
	}
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
