// A PBR material text assembled from the input (stage kinds and their order, blend words, alpha
// tests, conditions, colours, coverage keywords, which maps the block names), parsed by the
// material parser into a fresh declaration and put into the material resource table; then the
// native contract runs with register values from the input (NaN, infinities, negatives, 1e30) and
// images loaded or not. Whatever it decides, a surface it accepts has every factor in its range and
// the parallax uniforms are finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MaterialFuzzStart.h"
#include "MemoryFileSystem.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// One input byte chooses the word by remainder, so a word listed twice comes up about twice as
// often. The list must not be empty, since the remainder is taken by its size.
const char *Pick(FuzzBytes &in, const std::vector<const char *> &words) { return words[in.Byte() % words.size()]; }

// Bytes are consumed in the order the text is written, and earlier choices decide how many later
// ones are read. Adding or moving a read therefore changes what every following byte of a stored
// input means.
std::string BuildText(FuzzBytes &in) {
	std::string text = "{\n";
	text += Pick(in, {"", "translucent\n", "forceOpaque\n", "twoSided\n", "polygonOffset\n", "clamp\n"});
	text += " pbr {\n  workflow ";
	text += Pick(in, {"metallicRoughness", "metallicRoughness", "specularGlossiness"});
	text += "\n";
	const uint8_t maps = in.Byte();
	const char *const images[] = {"textures/f/a", "textures/f/b", "_white", "_black"};
	// This bit works the other way round from the rest: clear writes the albedo map. A zero byte
	// thus gives a block with an albedo map alone, and 1 gives a block without any map.
	if ((maps & 1) == 0) {
		text += std::string("  albedoMap ") + images[in.Byte() % 2] + "\n";
	}
	if (maps & 2) {
		text += std::string("  normalMap textures/f/n\n  normalFormat ") + Pick(in, {"tharn4AGB", "tangentRG", "tangentXYZ"}) + "\n";
	}
	if (maps & 4) {
		text += "  ormMap textures/f/orm\n";
	}
	if (maps & 8) {
		text += std::string(Pick(in, {"  metallicMap textures/f/m\n", "  roughnessMap textures/f/r\n", "  aoMap textures/f/o\n"}));
	}
	if (maps & 16) {
		text += "  emissiveMap textures/f/e\n  emissiveColor 1 1 1\n";
	}
	if (maps & 32) {
		text += "  heightMap textures/f/h\n";
		// Bit 64 counts only together with bit 32: 96 writes the height map with its scale and
		// reference, while 64 alone adds nothing.
		if (maps & 64) {
			text += "  heightScale parm5\n  heightReference parm6\n";
		}
	}
	// Together with bit 16 this writes emissiveColor a second time. parm5 and parm6 also feed the
	// height scale and reference when bits 32 and 64 are set.
	if (maps & 128) {
		text += "  metallic parm0\n  roughness parm1\n  normalScale parm2\n  ao parm3\n  emissiveColor parm4 parm5 parm6\n";
	}
	text += " }\n";
	const int stages = in.Byte() % 7;
	for (int s = 0; s < stages; s++) {
		const uint8_t kind = in.Byte();
		// Kinds 4, 9, 14 and so on become a one-line shorthand stage, which skips the blend, map
		// and extra bytes that a braced stage reads.
		if (kind % 5 == 4) {
			text += Pick(in, {" bumpmap textures/f/n\n", " diffusemap textures/f/a\n", " specularmap _black\n"});
			continue;
		}
		text += " {\n  blend ";
		text += Pick(in, {"bumpmap", "diffusemap", "specularmap", "blend", "add", "filter", "gl_src_alpha, gl_one"});
		text += std::string("\n  map ") + images[in.Byte() % 4] + "\n";
		const uint8_t extra = in.Byte();
		if (extra & 1) {
			// -1 and 2 lie outside the usual alpha range on purpose, and parm7 leaves the
			// threshold to a register.
			text += "  alphaTest " + std::string(Pick(in, {"0.5", "parm7", "-1", "2"})) + "\n";
		}
		if (extra & 2) {
			text += "  if " + std::string(Pick(in, {"0", "1", "parm8", "parm9"})) + "\n";
		}
		if (extra & 4) {
			text += "  alpha " + std::string(Pick(in, {"0.5", "1", "parm10", "0"})) + "\n";
		}
		if (extra & 8) {
			text += std::string(Pick(in, {"  vertexColor\n", "  translate 0.5, 0\n", "  texgen screen\n",
			                                "  privatePolygonOffset 1\n", "  red parm11\n", "  customLighting\n"}));
		}
		text += " }\n";
	}
	text += "}\n";
	return text;
}

// Bytes below 192 select one of the twelve listed values, sixteen bytes for each: 13 gives index
// 1, positive infinity. From 192 up the value is read from the input itself.
float Special(FuzzBytes &in) {
	const float values[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.0f, 0.5f, 1.0f, 1e30f, 1.5f, 6.0f, -0.1f, 0.25f};
	const uint8_t b = in.Byte();
	return b < 12 * 16 ? values[b % 12] : in.Float();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static MemoryFileSystem fs;
	static bool started = false;
	if (size > 4096) {
		return 0;
	}
	// The material system and the resource table are started once per process and shared by all
	// inputs. The callback shuts down the table before the materials.
	if (!started) {
		FuzzStartMaterials(fs, [] {
			R_MaterialResourceTable_Shutdown();
			FuzzMaterialShutdown();
		});
		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = features.modern = true;
		R_MaterialResourceTable_Init(caps, features);
		started = true;
	}
	FuzzMaterialFiles(fs);

	FuzzBytes in{data, size};
	const std::string text = BuildText(in);
	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_MATERIAL);
	kaMaterial *material = static_cast<kaMaterial *>(decl);
	R_ResetARBProgramTableForTest();
	bool unwound = false;
	try {
		material->Parse(text.c_str(), static_cast<int>(text.size()));
	} catch (const FuzzError &) {
		// A parse that threw may leave the material half built, so everything up to the final
		// freeing is skipped.
		unwound = true;
	}

	if (!unwound) {
		// Images loaded or not as the input says; put back afterwards, the registry keeps them.
		struct saved_t {
			kaImage *image;
			int32_t texnum;
			bool defaulted;
		};
		std::vector<saved_t> saved;
		const uint8_t loadBits = in.Byte();
		int bit = 0;
		const auto load = [&](kaImage *image) {
			if (image != nullptr) {
				saved.push_back({image, image->texnum, image->defaulted});
				// A clear bit means loaded, and the ninth image uses the first bit again. The
				// counter has already moved on when the next two lines test it. With loadBits 3
				// the first image gets texnum 0, the second TEXTURE_NOT_LOADED and defaulted, and
				// the third 5.
				const bool on = ((loadBits >> (bit++ % 8)) & 1) == 0;
				image->texnum = on ? 5 : (bit & 1) ? 0 : kaImage::TEXTURE_NOT_LOADED;
				image->defaulted = !on && (bit & 2);
			}
		};
		for (int s = 0; s < material->GetNumStages(); s++) {
			load(material->GetStage(s)->texture.image);
		}
		for (int slot = 0; slot < PBR_TEXTURE_SLOTS; slot++) {
			load(material->Pbr().Slot(slot).image);
		}

		static kaScenePacketFrame *frame = new kaScenePacketFrame();
		frame->Clear();
		drawSurf_s surf;
		surf.surfMaterial = material;
		// The frame was just cleared, so the first material added has index 0, and the table is
		// prepared from that one record and one draw. This comes after the image states are set.
		if (frame->FindOrAddMaterialRecord(&surf) == 0) {
			drawPacket_s draw{};
			draw.passCategory = RPC_AMBIENT;
			draw.sceneCategory = SPC_WORLD;
			materialResourceFrameSource_s source{&frame->MaterialRecord(0), 1, &draw, 1};
			R_MaterialResourceTable_PrepareFrameFromSource(source);
		}

		// A copy, so the overrides below change what the surface shows the contract and leave the
		// material's own registers alone.
		std::vector<float> registers(material->ExpressionRegisters(),
		                             material->ExpressionRegisters() + material->GetNumRegisters());
		const int overrides = in.Byte() % 16;
		// The empty test also keeps the remainder below from dividing by zero. A register may be
		// hit more than once, and the last value stays.
		for (int i = 0; i < overrides && !registers.empty(); i++) {
			registers[in.Byte() % registers.size()] = Special(in);
		}
		surf.registers = registers.empty() ? nullptr : registers.data();
		const uint8_t flags = in.Byte();
		r_parallaxOcclusion.SetBool(flags & 1);
		r_parallaxShadows.SetBool(flags & 2);

		pbrNativeMaterial_s out;
		if (R_PBRNative_Material(&surf, (flags & 4) != 0, out)) {
			// Every comparison with NaN is false, so the range checks below reject NaN as well.
			// Emissive colour has no upper limit and needs the separate finite test to reject
			// infinity.
			Check(out.albedoImage != nullptr && material->Pbr().hasPBR);
			Check(out.metallic >= 0.0f && out.metallic <= 1.0f);
			Check(out.roughness >= 0.0f && out.roughness <= 1.0f);
			Check(out.normalScale >= 0.0f && out.normalScale <= 4.0f);
			Check(out.ao >= 0.0f && out.ao <= 1.0f);
			for (float e : out.emissiveColor) {
				Check(std::isfinite(e) && e >= 0.0f);
			}
			Check(out.normalMode >= 0 && out.normalMode <= 3);
			if (out.parallaxEnabled) {
				Check(out.parallaxScale > 0.0f && out.parallaxScale <= 0.25f);
				// The bias may lower the surface by at most the whole scale: with a scale of 0.25
				// it lies between -0.25 and 0.
				Check(out.parallaxBias <= 0.0f && out.parallaxBias >= -out.parallaxScale);
			}
			float parallax[4], fade[4];
			// Called with parallax disabled too, and the uniforms must be finite then as well.
			R_PBRNative_ParallaxParameters(out, parallax, fade);
			for (int i = 0; i < 4; i++) {
				Check(std::isfinite(parallax[i]) && std::isfinite(fade[i]));
			}
		}
		// Both start values lie outside the accepted ranges, so a true result that leaves either
		// one unset trips the check.
		int stage = -1;
		float alpha = -1.0f;
		if (R_PBRNative_TransparentStage(&surf, &stage, &alpha)) {
			Check(stage >= 0 && stage < material->GetNumStages() && alpha > 0.0f && alpha <= 1.0f);
		}
		R_PBRNative_PerforatedCoverageMatches(&surf);
		R_PBRNative_HasSingleClassicInteractionTopology(&surf);
		// The index runs from -8 to 247, which covers negative stages and ones past the end. The
		// results of these three calls are ignored; they only have to return.
		R_PBRNative_IsReplacedEmissionStage(&surf, static_cast<int>(in.Byte()) - 8);
		float parallax[4], fade[4];
		// Here the special values go in directly, with no material evaluation before them, and the
		// results must still be finite.
		R_Parallax_RetailParameters(Special(in), Special(in), parallax, fade);
		for (int i = 0; i < 4; i++) {
			Check(std::isfinite(parallax[i]) && std::isfinite(fade[i]));
		}
		for (const saved_t &s : saved) {
			s.image->texnum = s.texnum;
			s.image->defaulted = s.defaulted;
		}
	}
	// The base record is deleted separately, so its pointer is kept before the declaration goes.
	// Clearing base first means FreeData and the destructor run on a declaration without a record.
	kaDeclBase *record = decl->base;
	decl->base = nullptr;
	decl->FreeData();
	delete decl;
	delete record;
	return 0;
}
