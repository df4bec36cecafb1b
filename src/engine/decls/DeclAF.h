#pragma once

#include <cstddef>

#include "engine/decls/DeclManager.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/math/Angles.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// Articulated figures: a jointed physical model of rigid bodies bound to joints of an animated
// model, and constraints between pairs of them. The game module reads these records field by field
// and calls the figure's virtual operations by slot, so field order and slot order are fixed.

class kaJointMat;
class kaLexer;

// Finds a joint of the model in a frame; false when the model has no joint of that name.
typedef bool (*getJointTransform_t)(void *model, const kaJointMat *frame, const char *jointName, kaVec3 &origin,
                                    kaMat3 &axis);

enum declAFConstraintType_t : int {
	DECL_AF_CONSTRAINT_INVALID = 0,
	DECL_AF_CONSTRAINT_FIXED = 1,
	DECL_AF_CONSTRAINT_BALLANDSOCKETJOINT = 2,
	DECL_AF_CONSTRAINT_UNIVERSALJOINT = 3,
	DECL_AF_CONSTRAINT_HINGE = 4,
	DECL_AF_CONSTRAINT_SLIDER = 5,
	DECL_AF_CONSTRAINT_SPRING = 6
};

enum declAFJointMod_t : int {
	DECL_AF_JOINTMOD_AXIS = 0,
	DECL_AF_JOINTMOD_ORIGIN = 1,
	DECL_AF_JOINTMOD_BOTH = 2
};

// A point or direction, given as coordinates or by joints of the model.
class kaAFVector {
public:
	enum { VEC_COORDS = 0, VEC_JOINT = 1, VEC_BONECENTER = 2, VEC_BONEDIR = 3 };

	kaAFVector() : type(VEC_COORDS), vec(0.0f, 0.0f, 0.0f), negate(false) {}

	// Reads a vector; literal coordinates written with a leading "-" are stored negated.
	bool Parse(kaLexer &src);
	// Resolves joint references into vec; literal coordinates are left alone.
	bool Finish(const char *declName, const getJointTransform_t GetJointTransform, const kaJointMat *frame,
	            void *model) const;
	// The vector as the figure's text writes it; false when a joint name cannot be written.
	bool Write(kaStr &out) const;
	// For display: coordinates with the given number of decimals (0 to 9).
	const char *ToString(kaStr &str, const int precision = 8) const;

	kaVec3 &ToVec3() { return vec; }
	const kaVec3 &ToVec3() const { return vec; }

	int type;
	kaStr joint1;
	kaStr joint2;
	// Filled by Finish for joint references, which changes nothing else of the figure.
	mutable kaVec3 vec;
	bool negate;
};

class kaDeclAF;

class kaDeclAF_Body {
public:
	kaStr name;
	kaStr jointName;
	declAFJointMod_t jointMod;
	int modelType;
	kaAFVector v1;
	kaAFVector v2;
	int numSides;
	float width;
	float density;
	kaAFVector origin;
	kaAngles angles;
	int contents;
	int clipMask;
	bool selfCollision;
	kaMat3 inertiaScale;
	float linearFriction;
	float angularFriction;
	float contactFriction;
	kaStr containedJoints;
	kaAFVector frictionDirection;
	kaAFVector contactMotorDirection;

	// The defaults, taken from the figure's settings as they stand now.
	void SetDefault(const kaDeclAF *file);
};

class kaDeclAF_Constraint {
public:
	enum { LIMIT_NONE = -1, LIMIT_CONE = 0, LIMIT_PYRAMID = 1 };

	kaStr name;
	kaStr body1;
	kaStr body2;
	declAFConstraintType_t type;
	float friction;
	float stretch;
	float compress;
	float damping;
	float restLength;
	float minLength;
	float maxLength;
	kaAFVector anchor;
	kaAFVector anchor2;
	kaAFVector shaft[2];
	kaAFVector axis;
	int limit;
	kaAFVector limitAxis;
	float limitAngles[3];

	void SetDefault(const kaDeclAF *file);
};

class kaDeclAF : public kaDecl {
public:
	kaDeclAF();
	~kaDeclAF() override;

	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	// Regenerates the whole declaration text; false, with the text unchanged, when some part of the
	// figure cannot be written.
	bool RebuildTextSource() override;
	bool Validate(const char *text, int textLength, kaStr &errors) const override;
	virtual void Finish(const getJointTransform_t GetJointTransform, const kaJointMat *frame, void *model) const;

	// Rebuilds the text and writes it into the source file; false (and still modified) when either
	// fails.
	bool Save();

	void NewBody(const char *name);
	void RenameBody(const char *oldName, const char *newName);
	void DeleteBody(const char *name);
	void NewConstraint(const char *name);
	void RenameConstraint(const char *oldName, const char *newName);
	void DeleteConstraint(const char *name);

	static int ContentsFromString(const char *str);
	static const char *ContentsToString(const int contents, kaStr &str);
	static declAFJointMod_t JointModFromString(const char *str);
	static const char *JointModToString(declAFJointMod_t jointMod);

	bool modified;
	kaStr model;
	kaStr skin;
	float defaultLinearFriction;
	float defaultAngularFriction;
	float defaultContactFriction;
	float defaultConstraintFriction;
	float totalMass;
	float suspendVelocity[2];
	float suspendAcceleration[2];
	float noMoveTime;
	float noMoveTranslation;
	float noMoveRotation;
	float minMoveTime;
	float maxMoveTime;
	int contents;
	int clipMask;
	bool selfCollision;
	bool fastEval;
	kaList<kaDeclAF_Body *> bodies;
	kaList<kaDeclAF_Constraint *> constraints;

private:
	bool ParseContents(kaLexer &src, int &c) const;
	bool ParseBody(kaLexer &src);
	bool ParseFixed(kaLexer &src);
	bool ParseBallAndSocketJoint(kaLexer &src);
	bool ParseUniversalJoint(kaLexer &src);
	bool ParseHinge(kaLexer &src);
	bool ParseSlider(kaLexer &src);
	bool ParseSpring(kaLexer &src);
	bool ParseSettings(kaLexer &src);
	// Appends a constraint with its defaults, reads its name and "{", and sets its type.
	kaDeclAF_Constraint *StartConstraint(kaLexer &src, declAFConstraintType_t type);

	bool WriteBody(kaStr &out, const kaDeclAF_Body &body) const;
	bool WriteConstraint(kaStr &out, const kaDeclAF_Constraint &c) const;
	bool WriteSettings(kaStr &out) const;
};

// The editing entry points of an articulated-figure editor; nothing in the engine calls them.
class moDeclAFEdit {
public:
	virtual ~moDeclAFEdit() {}
	virtual bool Save(kaDeclAF *decl) = 0;
	virtual void NewBody(kaDeclAF *decl, const char *name) = 0;
	virtual void RenameBody(kaDeclAF *decl, const char *oldName, const char *newName) = 0;
	virtual void DeleteBody(kaDeclAF *decl, const char *name) = 0;
	virtual void NewConstraint(kaDeclAF *decl, const char *name) = 0;
	virtual void RenameConstraint(kaDeclAF *decl, const char *oldName, const char *newName) = 0;
	virtual void DeleteConstraint(kaDeclAF *decl, const char *name) = 0;
};

extern moDeclAFEdit *declAFEdit;

// The game module reads these records in place: their fields keep this order.
static_assert(offsetof(kaAFVector, type) < offsetof(kaAFVector, joint1) &&
              offsetof(kaAFVector, joint1) < offsetof(kaAFVector, joint2) &&
              offsetof(kaAFVector, joint2) < offsetof(kaAFVector, vec) &&
              offsetof(kaAFVector, vec) < offsetof(kaAFVector, negate));
static_assert(offsetof(kaDeclAF_Body, name) < offsetof(kaDeclAF_Body, jointName) &&
              offsetof(kaDeclAF_Body, jointName) < offsetof(kaDeclAF_Body, jointMod) &&
              offsetof(kaDeclAF_Body, jointMod) < offsetof(kaDeclAF_Body, modelType) &&
              offsetof(kaDeclAF_Body, modelType) < offsetof(kaDeclAF_Body, v1) &&
              offsetof(kaDeclAF_Body, v1) < offsetof(kaDeclAF_Body, v2) &&
              offsetof(kaDeclAF_Body, v2) < offsetof(kaDeclAF_Body, numSides) &&
              offsetof(kaDeclAF_Body, numSides) < offsetof(kaDeclAF_Body, width) &&
              offsetof(kaDeclAF_Body, width) < offsetof(kaDeclAF_Body, density) &&
              offsetof(kaDeclAF_Body, density) < offsetof(kaDeclAF_Body, origin) &&
              offsetof(kaDeclAF_Body, origin) < offsetof(kaDeclAF_Body, angles) &&
              offsetof(kaDeclAF_Body, angles) < offsetof(kaDeclAF_Body, contents) &&
              offsetof(kaDeclAF_Body, contents) < offsetof(kaDeclAF_Body, clipMask) &&
              offsetof(kaDeclAF_Body, clipMask) < offsetof(kaDeclAF_Body, selfCollision) &&
              offsetof(kaDeclAF_Body, selfCollision) < offsetof(kaDeclAF_Body, inertiaScale) &&
              offsetof(kaDeclAF_Body, inertiaScale) < offsetof(kaDeclAF_Body, linearFriction) &&
              offsetof(kaDeclAF_Body, linearFriction) + sizeof(float) == offsetof(kaDeclAF_Body, angularFriction) &&
              offsetof(kaDeclAF_Body, angularFriction) + sizeof(float) == offsetof(kaDeclAF_Body, contactFriction) &&
              offsetof(kaDeclAF_Body, contactFriction) < offsetof(kaDeclAF_Body, containedJoints) &&
              offsetof(kaDeclAF_Body, containedJoints) < offsetof(kaDeclAF_Body, frictionDirection) &&
              offsetof(kaDeclAF_Body, frictionDirection) < offsetof(kaDeclAF_Body, contactMotorDirection));
static_assert(offsetof(kaDeclAF_Constraint, name) < offsetof(kaDeclAF_Constraint, body1) &&
              offsetof(kaDeclAF_Constraint, body1) < offsetof(kaDeclAF_Constraint, body2) &&
              offsetof(kaDeclAF_Constraint, body2) < offsetof(kaDeclAF_Constraint, type) &&
              offsetof(kaDeclAF_Constraint, type) < offsetof(kaDeclAF_Constraint, friction) &&
              offsetof(kaDeclAF_Constraint, friction) < offsetof(kaDeclAF_Constraint, stretch) &&
              offsetof(kaDeclAF_Constraint, stretch) < offsetof(kaDeclAF_Constraint, compress) &&
              offsetof(kaDeclAF_Constraint, compress) < offsetof(kaDeclAF_Constraint, damping) &&
              offsetof(kaDeclAF_Constraint, damping) < offsetof(kaDeclAF_Constraint, restLength) &&
              offsetof(kaDeclAF_Constraint, restLength) < offsetof(kaDeclAF_Constraint, minLength) &&
              offsetof(kaDeclAF_Constraint, minLength) < offsetof(kaDeclAF_Constraint, maxLength) &&
              offsetof(kaDeclAF_Constraint, maxLength) < offsetof(kaDeclAF_Constraint, anchor) &&
              offsetof(kaDeclAF_Constraint, anchor) < offsetof(kaDeclAF_Constraint, anchor2) &&
              offsetof(kaDeclAF_Constraint, anchor2) < offsetof(kaDeclAF_Constraint, shaft) &&
              offsetof(kaDeclAF_Constraint, shaft) < offsetof(kaDeclAF_Constraint, axis) &&
              offsetof(kaDeclAF_Constraint, axis) < offsetof(kaDeclAF_Constraint, limit) &&
              offsetof(kaDeclAF_Constraint, limit) < offsetof(kaDeclAF_Constraint, limitAxis) &&
              offsetof(kaDeclAF_Constraint, limitAxis) < offsetof(kaDeclAF_Constraint, limitAngles));
static_assert(sizeof(declAFConstraintType_t) == 4 && sizeof(declAFJointMod_t) == 4);

// The figure's own fields follow its kaDecl base in this order; the class is polymorphic, so the
// offsets are compared with that warning silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(kaDeclAF, modified) < offsetof(kaDeclAF, model) &&
              offsetof(kaDeclAF, model) < offsetof(kaDeclAF, skin) &&
              offsetof(kaDeclAF, skin) < offsetof(kaDeclAF, defaultLinearFriction) &&
              offsetof(kaDeclAF, defaultLinearFriction) + 3 * sizeof(float) ==
                  offsetof(kaDeclAF, defaultConstraintFriction) &&
              offsetof(kaDeclAF, defaultConstraintFriction) < offsetof(kaDeclAF, totalMass) &&
              offsetof(kaDeclAF, totalMass) < offsetof(kaDeclAF, suspendVelocity) &&
              offsetof(kaDeclAF, suspendVelocity) + 2 * sizeof(float) == offsetof(kaDeclAF, suspendAcceleration) &&
              offsetof(kaDeclAF, suspendAcceleration) < offsetof(kaDeclAF, noMoveTime) &&
              offsetof(kaDeclAF, noMoveTime) < offsetof(kaDeclAF, noMoveTranslation) &&
              offsetof(kaDeclAF, noMoveTranslation) < offsetof(kaDeclAF, noMoveRotation) &&
              offsetof(kaDeclAF, noMoveRotation) < offsetof(kaDeclAF, minMoveTime) &&
              offsetof(kaDeclAF, minMoveTime) < offsetof(kaDeclAF, maxMoveTime) &&
              offsetof(kaDeclAF, maxMoveTime) < offsetof(kaDeclAF, contents) &&
              offsetof(kaDeclAF, contents) < offsetof(kaDeclAF, clipMask) &&
              offsetof(kaDeclAF, clipMask) < offsetof(kaDeclAF, selfCollision) &&
              offsetof(kaDeclAF, selfCollision) < offsetof(kaDeclAF, fastEval) &&
              offsetof(kaDeclAF, fastEval) < offsetof(kaDeclAF, bodies) &&
              offsetof(kaDeclAF, bodies) < offsetof(kaDeclAF, constraints));
#pragma GCC diagnostic pop
