// Which drawing path a material resource table record may take, and the table's two reports: the
// renderer information lines and the dump of the latest frame.

#include "engine/common/Common.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/system/RenderCVars.h"

namespace {

// The gate the fixed, corridor and diffuse classic paths share.
bool ClassicFixedFunctionGate(const materialResourceTableRecord_s &r) {
	// The material check that follows in the callers reads the record's material stage by stage,
	// and its diffuse form compares stage images with ones held by globalImages, so a record
	// lacking either is refused here.
	if (r.pbr || r.material == nullptr || globalImages == nullptr) {
		return false;
	}
	// Binding slots are indices, so slot 0 is a real binding and a negative value means the record
	// has none.
	const bool emissive = r.firstBinding[MRTS_EMISSIVE] >= 0;
	// Two shapes get through: an opaque class with opaque blending and no alpha, or a perforated
	// class with alpha-test blending and alpha set. An opaque class with another blend mode falls
	// to the second test and fails on its class. An emissive binding rules out both shapes.
	if (r.materialClass == RMC_OPAQUE && r.blendMode == MRBM_OPAQUE) {
		if (emissive || r.alpha) {
			return false;
		}
	} else if (r.materialClass != RMC_PERFORATED || r.blendMode != MRBM_ALPHA_TEST || !r.alpha || emissive) {
		return false;
	}
	// Custom programs and polygon offset, whether set on the material or on a stage, refuse a
	// record of either shape.
	return !r.customProgram && !r.customGLSL && !r.materialPolygonOffset && !r.stagePolygonOffset;
}

// Holds when the record needs no fallback and uses no stage condition, texture matrix or vertex
// colour. The fixed and diffuse paths require it; the corridor path does its own, looser test on
// the fallback flags.
bool PlainStages(const materialResourceTableRecord_s &r) {
	return r.fallbackReason == MRFR_NONE && !r.stageCondition && !r.textureMatrix && !r.vertexColor;
}

// Shared gate of the three PBR paths. The quality setting is read on each call, so an answer can
// change between calls while the record stays the same.
bool PBRPathOpen(const materialResourceTableRecord_s &r) {
	return r_rendererModernQuality.GetInteger() != 0 && r.pbr && r.pbrModernReady && r.pbrFallbackReason == MRPF_NONE;
}

// Counts the lit stages of a material the classic fixed-function paths draw from their own
// interaction; false for a stage they cannot express.
bool CountLitStages(const kaMaterial *material, bool diffuseTest, int &bump, int &diffuse) {
	// Both counts are cleared before the first return, so an early refusal leaves zeros. A refusal
	// inside the loop leaves partial counts, which is why the callers test the result before they
	// read them.
	bump = diffuse = 0;
	if (material == nullptr || material->Pbr().hasPBR) {
		return false;
	}
	if (diffuseTest && globalImages == nullptr) {
		return false;
	}
	const materialCoverage_t coverage = material->Coverage();
	// A material with no stages is refused here, so the loop below runs at least once.
	if ((coverage != COVERAGE_OPAQUE && coverage != COVERAGE_PERFORATED) || material->GetNumStages() <= 0) {
		return false;
	}
	const bool perforated = coverage == COVERAGE_PERFORATED;
	for (int s = 0; s < material->GetNumStages(); s++) {
		const shaderStage_t &stage = *material->GetStage(s);
		// Alpha-tested stages are settled before the switch: they must be diffuse stages of a
		// perforated material, and they count as diffuse. A perforated material with one
		// alpha-tested diffuse stage and one bump stage ends with bump 1 and diffuse 1.
		if (stage.hasAlphaTest) {
			if (stage.lighting != STAGE_DIFFUSE || !perforated) {
				return false;
			}
			diffuse++;
			continue;
		}
		switch (stage.lighting) {
			case STAGE_DIFFUSE:
				// In a perforated material a diffuse stage without an alpha test refuses the whole
				// material, so its diffuse count comes from alpha-tested stages alone.
				if (perforated) {
					return false;
				}
				diffuse++;
				break;
			case STAGE_BUMP:
				// With diffuseTest the bump stage may name only the shared flat normal map. The
				// comparison is by pointer, so another image with the same contents does not
				// qualify.
				if (diffuseTest && stage.texture.image != globalImages->flatNormalMap) {
					return false;
				}
				bump++;
				break;
			case STAGE_SPECULAR:
				// The specular counterpart of the bump rule: only the shared black image passes.
				// Specular stages are accepted but not counted, so their number affects neither
				// caller.
				if (diffuseTest && stage.texture.image != globalImages->blackImage) {
					return false;
				}
				break;
			// One stage with any other lighting kind refuses the material, even when its other
			// stages are fine.
			default:
				return false;
		}
	}
	return true;
}

// Gives the %d fields of the reports an explicit int that is 1 or 0.
int B(bool value) {
	return value ? 1 : 0;
}

} // namespace

// Asks only that the record is not PBR. Fallbacks, blending and material stages are left to the
// narrower checks below.
bool R_MaterialResourceTable_ClassicModernPathEligible(const materialResourceTableRecord_s &record) {
	return !record.pbr;
}

// Needs at least one bump and one diffuse stage, with no limit on how many and no demand on which
// images they use. The counts are read only after CountLitStages has succeeded.
bool R_MaterialResourceTable_ClassicFixedMaterialEligible(const kaMaterial *material) {
	int bump = 0;
	int diffuse = 0;
	return CountLitStages(material, false, bump, diffuse) && bump > 0 && diffuse > 0;
}

// The cheap record tests run first and the walk over the material's stages last. The gate has
// already ruled out a null material by then.
bool R_MaterialResourceTable_ClassicFixedPathEligible(const materialResourceTableRecord_s &record) {
	return ClassicFixedFunctionGate(record) && PlainStages(record) &&
	       R_MaterialResourceTable_ClassicFixedMaterialEligible(record.material);
}

// Accepts what the fixed gate accepts, but tolerates a fallback caused by stage conditions,
// texture matrices or vertex colours. It tests the flags in place of PlainStages, and the material
// must still have bump and diffuse stages.
bool R_MaterialResourceTable_ClassicCorridorPathEligible(const materialResourceTableRecord_s &record) {
	const uint32_t corridor = MRFF_STAGE_CONDITION | MRFF_TEXTURE_MATRIX | MRFF_VERTEX_COLOR;
	// One flag outside the three is enough to refuse. A record with only MRFF_TEXTURE_MATRIX
	// continues; one that also has MRFF_STAGE_COLOR stops here.
	if ((record.fallbackFlags & ~corridor) != 0) {
		return false;
	}
	// Flags and reason must agree: either no flags and MRFR_NONE, or some flags and a reason. A
	// record with only one of them set is refused.
	if ((record.fallbackFlags == 0) != (record.fallbackReason == MRFR_NONE)) {
		return false;
	}
	// Perforated records need alpha to pass the gate, so in effect they reach this path only
	// without any of these three features. Opaque records may use them.
	if (record.alpha && (record.stageCondition || record.textureMatrix || record.vertexColor)) {
		return false;
	}
	return ClassicFixedFunctionGate(record) && R_MaterialResourceTable_ClassicFixedMaterialEligible(record.material);
}

// Picks out records that pass the corridor check while carrying a fallback reason. None of them
// can also pass the fixed or diffuse path, because PlainStages demands MRFR_NONE.
bool R_MaterialResourceTable_ClassicCorridorOnly(const materialResourceTableRecord_s &record) {
	return record.fallbackReason != MRFR_NONE && R_MaterialResourceTable_ClassicCorridorPathEligible(record);
}

// Needs exactly one diffuse stage. Bump stages are optional here, but any that exist must use the
// flat normal map, and specular stages the black image.
bool R_MaterialResourceTable_ClassicDiffuseMaterialEligible(const kaMaterial *material) {
	int bump = 0;
	int diffuse = 0;
	return CountLitStages(material, true, bump, diffuse) && diffuse == 1;
}

bool R_MaterialResourceTable_ClassicDiffusePathEligible(const materialResourceTableRecord_s &record) {
	return ClassicFixedFunctionGate(record) && PlainStages(record) &&
	       R_MaterialResourceTable_ClassicDiffuseMaterialEligible(record.material);
}

bool R_MaterialResourceTable_PBRModernPathEligible(const materialResourceTableRecord_s &record) {
	return PBRPathOpen(record);
}

// Adds the source-alpha blend contract to the shared PBR gate, so a record that meets the contract
// is still refused while the quality setting is 0.
bool R_MaterialResourceTable_PBRTransparentPathEligible(const materialResourceTableRecord_s &record) {
	return PBRPathOpen(record) && R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(record);
}

bool R_MaterialResourceTable_PBREmissivePathEligible(const materialResourceTableRecord_s &record) {
	return PBRPathOpen(record) && R_MaterialResourceTable_HasPBREmissiveContract(record);
}

// Prints totals only, in four lines taken straight from the live statistics. Each format string is
// matched to its arguments by position, so a new field has to be added at the same place in both.
void R_MaterialResourceTable_PrintGfxInfo() {
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	common->Printf(
		"Material resource table: initialized=%d available=%d prepared=%d records=%d classicRecords=%d source=%d "
		"draws=%d textures=%d classicTextures=%d arrays=%d table=%d/%d desc=%d overflow=%d views=%d bindless=%d/%d "
		"fallback=%d missing=%d unsupported=%d custom=%d/%d dynamic=%d current=%d texgen=%d(screen=%d sky=%d) "
		"condition=%d stageColor=%d matrix=%d vertexColor=%d offset=%d debugTrunc=%d source='%s' status='%s'\n",
		B(s.initialized), B(s.available), B(s.prepared), s.records, s.classicRecords, s.sourceRecords,
		s.drawReferences, s.textures, s.classicTextures, s.arrayTextures, s.arrayTableCount, s.arrayCapacity,
		s.descriptors, s.arrayOverflow, s.views, B(s.bindless), B(s.bindlessAvailable), s.fallbackRecords, s.missing,
		s.unsupported, s.customProgram, s.customGLSL, s.dynamicImage, s.currentRenderImage, s.unsupportedTexgen,
		s.screenTexgen, s.skyTexgen, s.stageCondition, s.stageColor, s.textureMatrix, s.vertexColor, s.polygonOffset,
		s.debugTruncations, s.source, s.status);
	// The eleven reason counts from disabled to shader are read by array index, 0 to 10, in the
	// order of their labels. Reordering the array would put counts under the wrong names without
	// any compile error.
	const int32_t *reasons = s.pbrFallbackReasons;
	common->Printf(
		"PBR material resources: records=%d resourceReady=%d modernReady=%d packed=%d separate=%d fallback=%d "
		"disabled=%d workflow=%d class=%d albedo=%d normalFormat=%d conflict=%d layout=%d image=%d classic=%d "
		"units=%d shader=%d authored=%d explicitGenerated=%d generated=%d approximate=%d missingFallback=%d "
		"mapsMissing=%d/%d/%d\n",
		s.pbrRecords, s.pbrResourceReady, s.pbrModernReady, s.pbrPacked, s.pbrSeparate, s.pbrFallback, reasons[0],
		reasons[1], reasons[2], reasons[3], reasons[4], reasons[5], reasons[6], reasons[7], reasons[8], reasons[9],
		reasons[10], s.pbrAuthored, s.pbrExplicitGenerated, s.pbrGenerated, s.pbrApproximate, s.pbrMissingFallback,
		s.pbrMissingAlbedo, s.pbrMissingNormal, s.pbrMissingORM);
	common->Printf("GUI material passes: referenced=%d eligible=%d fallback=%d passes=%d/%d poolOverflow=%d\n",
	               s.guiReferenced, s.guiEligible, s.guiFallback, s.guiPasses, MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES,
	               s.guiPoolOverflow);
	common->Printf(
		"World ambient material passes: referenced=%d eligible=%d fallback=%d passes=%d/%d poolOverflow=%d\n",
		s.worldReferenced, s.worldEligible, s.worldFallback, s.worldPasses, MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES,
		s.worldPoolOverflow);
}

// Prints four summary lines, then for each record one main line, optional GUI, world and PBR
// lines, and one line per texture binding. It reads the table as it stands and changes nothing.
void R_MaterialResourceTable_DumpLatest() {
	const materialResourceTableStats_s &s = *R_MaterialResourceTable_Stats();
	common->Printf("MaterialResourceTable dump: prepared=%d available=%d records=%d classicRecords=%d source=%d "
	               "draws=%d textures=%d table=%d/%d desc=%d overflow=%d fallback=%d missing=%d defaulted=%d "
	               "unsupported=%d debugTrunc=%d source='%s' status='%s'\n",
	               B(s.prepared), B(s.available), s.records, s.classicRecords, s.sourceRecords, s.drawReferences,
	               s.textures, s.arrayTableCount, s.arrayCapacity, s.descriptors, s.arrayOverflow, s.fallbackRecords,
	               s.missing, s.defaulted, s.unsupported, s.debugTruncations, s.source, s.status);
	common->Printf("PBR summary: records=%d resourceReady=%d modernReady=%d packed=%d separate=%d fallback=%d "
	               "approximate=%d missingFallback=%d mapsMissing=%d/%d/%d\n",
	               s.pbrRecords, s.pbrResourceReady, s.pbrModernReady, s.pbrPacked, s.pbrSeparate, s.pbrFallback,
	               s.pbrApproximate, s.pbrMissingFallback, s.pbrMissingAlbedo, s.pbrMissingNormal, s.pbrMissingORM);
	common->Printf("GUI pass summary: referenced=%d eligible=%d fallback=%d passes=%d/%d poolOverflow=%d\n",
	               s.guiReferenced, s.guiEligible, s.guiFallback, s.guiPasses, MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES,
	               s.guiPoolOverflow);
	common->Printf("World ambient pass summary: referenced=%d eligible=%d fallback=%d passes=%d/%d poolOverflow=%d\n",
	               s.worldReferenced, s.worldEligible, s.worldFallback, s.worldPasses,
	               MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES, s.worldPoolOverflow);
	for (int i = 0; i < s.records; i++) {
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(i);
		// The count and the lookup are separate sources, so the listing ends at the first index
		// the table does not give a record for.
		if (record == nullptr) {
			break;
		}
		const materialResourceTableRecord_s &r = *record;
		common->Printf(
			"  material[%d] source=%d id=%d name='%s' class=%s blend=%s sort=%s/%.2f cull=%d regs=%d+%d "
			"stageRegs=%d+%d stages=%d/%d blendStages=%d additiveStages=%d filterStages=%d alpha=%d textures=%d "
			"fallback=%s flags=0x%x current=%d capture=%d gui=%d subview=%d light=%d shadow=%d/%d matrix=%d "
			"vertexColor=%d dynamic=%d screenTexgen=%d skyTexgen=%d custom=%d/%d offset=%.2f twoSided=%d "
			"backsides=%d shadowFlags=0x%x\n",
			r.index, r.sourceIndex, r.declarationId, r.name, RendererMaterialClass_Name(r.materialClass),
			MaterialResourceBlendMode_Name(r.blendMode), MaterialResourceSortClass_Name(r.sortClass),
			static_cast<double>(r.sort), r.cull, r.registerFirst, r.registerCount, r.stageRegisterFirst,
			r.stageRegisterCount, r.stagesVisited, r.stagesTotal, r.blendStages, r.additiveStages, r.filterStages,
			B(r.alpha), r.bindingCount, MaterialResourceFallbackReason_Name(r.fallbackReason), r.fallbackFlags,
			B(r.current), B(r.capture), B(r.gui), B(r.subview), B(r.light), B(r.castsShadows), B(r.shadowReady),
			B(r.textureMatrix), B(r.vertexColor), B(r.dynamic), B(r.screenTexgen), B(r.skyTexgen), B(r.customProgram),
			B(r.customGLSL), static_cast<double>(r.polygonOffset), B(r.twoSided), B(r.backSides), r.shadowFlags);
		// Pass details are printed only for records a GUI referenced. The span reads as first pass
		// plus count, so 4+2 means pool passes 4 and 5.
		if (r.guiReferenced) {
			common->Printf("    guiPass eligible=%d span=%d+%d failure=%s stage=%d generation=%u\n", B(r.guiEligible),
			               r.guiPassStart, r.guiPassCount, MaterialResourceGuiPassFailure_Name(r.guiFailure),
			               r.guiFailingStage, r.generation);
		}
		if (r.worldReferenced) {
			common->Printf("    worldPass eligible=%d span=%d+%d failure=%s stage=%d generation=%u\n",
			               B(r.worldEligible), r.worldPassStart, r.worldPassCount,
			               MaterialResourceWorldPassFailure_Name(r.worldFailure), r.worldFailingStage, r.generation);
		}
		if (r.pbr) {
			// Looks for the blended stage that the source-alpha line describes. The pointer keeps
			// the last match, so it is used only when the count shows there was exactly one.
			const materialResourceTextureBinding_s *blended = nullptr;
			int count = 0;
			for (int b = 0; b < r.bindingCount; b++) {
				// Bindings with a negative stage are passed over, and only the low byte of the
				// state is compared, so higher state bits do not affect the match.
				if (r.bindings[b].stage >= 0 && (r.bindings[b].drawStateBits & 0xFFu) == 0x65) {
					blended = &r.bindings[b];
					count++;
				}
			}
			if (count == 1 && r.material != nullptr) {
				bool identity = true;
				// Identity means that all four colour registers are constants equal to 1. After
				// the first failure the && stops further lookups, and the result stays false.
				for (const int32_t reg : blended->colorRegisters) {
					float value = 0.0f;
					identity = identity && r.material->GetConstantRegisterValue(reg, value) && value == 1.0f;
				}
				common->Printf("    pbrSourceAlpha contract=%d constants=%d identity=%d masked=%d rgba=%d/%d/%d/%d\n",
				               B(R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(r)),
				               B(r.material->ConstantRegisters() != nullptr), B(identity), B(blended->partialColorMask),
				               blended->colorRegisters[0], blended->colorRegisters[1], blended->colorRegisters[2],
				               blended->colorRegisters[3]);
			}
			common->Printf(
				"    pbr workflow=%d normalFormat=%d resourceReady=%d modernReady=%d fallback=%s packed=%d separate=%d "
				"maps=a%d n%d orm%d m%d r%d ao%d e%d authored=%d explicit=%d generated=%d approximate=%d "
				"missingFallback=%d regs=%d/%d/%d/%d emit=%d,%d,%d\n",
				r.pbrWorkflow, r.pbrNormalFormat, B(r.pbrResourceReady), B(r.pbrModernReady),
				MaterialResourcePBRFallbackReason_Name(r.pbrFallbackReason), B(r.packed), B(r.separate), B(r.hasAlbedo),
				B(r.hasNormal), B(r.hasORM), B(r.hasMetallic), B(r.hasRoughness), B(r.hasAO), B(r.hasPBREmissive),
				B(r.authored), B(r.explicitPBR), B(r.generated), B(r.approximate), B(r.missingFallback),
				r.pbrParameterRegisters[0], r.pbrParameterRegisters[1], r.pbrParameterRegisters[2],
				r.pbrParameterRegisters[3], r.emissiveColorRegisters[0], r.emissiveColorRegisters[1],
				r.emissiveColorRegisters[2]);
		}
		// Lists every binding of the record, PBR or not. A binding with no image prints as
		// <missing>, because its name cannot be read through a null pointer.
		for (int b = 0; b < r.bindingCount; b++) {
			const materialResourceTextureBinding_s &t = r.bindings[b];
			common->Printf("    tex[%d] semantic=%s unit=%d image='%s' handle=%u loaded=%d defaulted=%d filter=%d "
			               "repeat=%d stage=%d regs=%d+%d cond=%d alpha=%d texgen=%d matrix=%d vcolor=%d blend=%d "
			               "depthWrite=%d offset=%.2f array=%d layer=%d view=%d bindless=%d\n",
			               b, MaterialResourceTextureSemantic_Name(t.semantic), t.unit,
			               t.image != nullptr ? t.image->GetName() : "<missing>", t.textureName, B(t.loaded),
			               B(t.defaulted), t.filter, t.repeat, t.stage, t.registerFirst, t.registerCount,
			               B(t.hasCondition), B(t.alphaTest), t.texgen, B(t.hasMatrix), t.vertexColor, B(t.blend),
			               B(t.depthWrite), static_cast<double>(t.polygonOffset), B(t.array), t.arrayLayer, B(t.view),
			               B(t.bindless));
		}
	}
}
