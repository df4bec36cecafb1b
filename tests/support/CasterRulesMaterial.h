#pragma once

#include <cstring>

#include "renderer/images/Image.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "support/MaterialBuilder.h"

// A material for the shadow caster rules: stages filled by hand and a register file whose
// registers are parse-time constants unless a test makes one vary with time.
class CasterRulesMaterial {
public:
	static const int kRegisterCapacity = EXP_REG_NUM_PREDEFINED + 32;

	explicit CasterRulesMaterial(materialCoverage_t coverage) : image("textures/caster/leaves") {
		MaterialBuilder(material).Coverage(coverage);
		material.expressionRegisters = static_cast<float *>(R_ClearedStaticAlloc(sizeof(float) * kRegisterCapacity));
		material.ops = static_cast<materialOp_t *>(R_ClearedStaticAlloc(sizeof(materialOp_t) * 8));
		material.registerCount = EXP_REG_NUM_PREDEFINED;
		material.opCount = 0;
		image.texnum = 7;
		image.resourceIdentity = R_ImagePolicyNewResourceIdentity();
		one = Constant(1.0f);
	}
	~CasterRulesMaterial() {
		R_StaticFree(material.stages);
		R_StaticFree(material.expressionRegisters);
		R_StaticFree(material.ops);
		material.stages = nullptr;
		material.expressionRegisters = nullptr;
		material.ops = nullptr;
		material.stageCount = material.ambientStageCount = material.registerCount = material.opCount = 0;
	}
	CasterRulesMaterial(const CasterRulesMaterial &) = delete;
	CasterRulesMaterial &operator=(const CasterRulesMaterial &) = delete;

	// A stage on the material's image whose registers all hold the constant 1.
	shaderStage_t &AddStage(bool alphaTest) {
		shaderStage_t &stage = MaterialBuilder(material).AddStage(&image);
		stage.conditionRegister = stage.alphaTestRegister = one;
		for (int &r : stage.colorRegisters) {
			r = one;
		}
		stage.hasAlphaTest = alphaTest;
		return stage;
	}
	shaderStage_t &Stage(int index) { return material.stages[index]; }
	int Constant(float value) {
		material.expressionRegisters[material.registerCount] = value;
		return material.registerCount++;
	}
	// A register an op writes each frame from the time register.
	int Varying() {
		const int reg = material.registerCount++;
		material.ops[material.opCount++] = materialOp_t{OP_TYPE_ADD, 0, one, reg};
		return reg;
	}

	kaMaterial material;
	kaImage image;
	int one = 0;
};
