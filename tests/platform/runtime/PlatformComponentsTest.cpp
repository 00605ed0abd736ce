/*
 * Checks the registration of component types against one hand-written table of names, settable
 * fields and registering functions. The same comparison runs on a registry filled by
 * RegisterPlatformComponents and on the one a Runtime holds, so a registered type that the table
 * lacks fails, and so does a row that nothing registers. A last test runs the four registering
 * functions one by one and compares the names each leaves with the table rows that point to it.
 * Names and fields are compared without regard to order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/fx/Register.h"
#include "platform/physics/Register.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/registry/EngineComponents.h"
#include "platform/runtime/PlatformComponents.h"
#include "platform/ui/WidgetComponents.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

using ::testing::UnorderedElementsAreArray;

// Every component type a template may name, the fields it may set, and the folder that
// registers it.
struct NamedType {
  std::string name;
  // An empty list is a claim too: the type must then have no settable field at all, as for Camera
  // and Canvas.
  std::vector<std::string> fields;
  // Doubles as the key of the row: NamesRegisteredBy compares this pointer to pick out the rows of
  // one folder.
  void (*registration)(ComponentRegistry&);
};

const std::vector<NamedType>& TemplateTypes() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const std::vector<NamedType> types = {
      {"Camera", {}, engine::Register},
      {"RectTransform",
       {"anchorMin", "anchorMax", "pivot", "sizeDelta", "anchoredPosition"},
       ui::Register},
      {"Canvas", {}, ui::Register},
      {"Text", {"text", "color", "font", "fontSize", "alignment"}, ui::Register},
      {"Image", {"sprite", "color", "fillAmount", "type"}, ui::Register},
      {"RawImage", {"texture", "color", "uvRect"}, ui::Register},
      {"Slider", {"interactable", "minValue", "maxValue", "wholeNumbers", "value"}, ui::Register},
      {"Button", {"interactable"}, ui::Register},
      {"Toggle", {"interactable", "isOn", "group"}, ui::Register},
      {"ToggleGroup", {"allowSwitchOff"}, ui::Register},
      {"InputField", {"interactable", "text", "characterLimit", "contentType"}, ui::Register},
      {"BoxCollider", {"center", "size", "isTrigger"}, physics::Register},
      {"SphereCollider", {"center", "radius", "isTrigger"}, physics::Register},
      {"MeshCollider", {"mesh", "isTrigger"}, physics::Register},
      {"NavigationArea", {"mesh"}, physics::Register},
      {"ParticleSystem",
       {"duration", "loop", "startDelay", "startLifetime", "rateOverTime", "bursts", "maxParticles",
        "playOnAwake"},
       fx::Register},
      {"CurveAnimation", {"duration", "loop", "position", "scale"}, fx::Register},
      {"Animator", {"controller", "speed"}, fx::Register},
      {"AudioSource",
       {"clip", "volume", "loop", "playOnAwake", "spread", "rolloffMode", "minDistance",
        "maxDistance"},
       fx::Register},
      {"MeshRenderer", {"materials", "sortingLayerName", "sortingOrder", "bounds"}, fx::Register},
      {"SkinnedMeshRenderer",
       {"materials", "sortingLayerName", "sortingOrder", "bounds"},
       fx::Register},
      {"SpriteRenderer",
       {"materials", "sortingLayerName", "sortingOrder", "bounds", "sprite", "color"},
       fx::Register},
  };
  return types;
}

std::vector<std::string> FieldNames(const ComponentRegistry::ComponentType& type) {
  std::vector<std::string> names;
  // Just the keys are collected; the setters are not called.
  for (const auto& [name, setter] : type.fields) {
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> NamesRegisteredBy(void (*registration)(ComponentRegistry&)) {
  std::vector<std::string> names;
  for (const NamedType& type : TemplateTypes()) {
    if (type.registration == registration) {
      names.push_back(type.name);
    }
  }
  return names;
}

class PlatformComponentsTest : public testing::RuntimeFixture {
 protected:
  // Each type is known with exactly its fields, and its factory adds a component of it.
  void ExpectKnowsEveryTemplateType(const ComponentRegistry& registry) {
    std::vector<std::string> names;
    for (const NamedType& expected : TemplateTypes()) {
      SCOPED_TRACE(expected.name);
      names.push_back(expected.name);
      const ComponentRegistry::ComponentType* type = registry.Find(expected.name);
      // Guards the use of `type` below. A failed ASSERT leaves this helper but not the test that
      // called it, so the types after it go unchecked.
      ASSERT_NE(type, nullptr);
      EXPECT_THAT(FieldNames(*type), UnorderedElementsAreArray(expected.fields));
      // The factory attaches to an existing object. A new holder for each type keeps the
      // components of different types apart.
      SceneObject* object = engine().CreateObject("holder");
      EXPECT_STREQ(type->create(*object)->TypeName(), expected.name.c_str());
    }
    // The loop shows that no row is absent from the registry; this shows that the registry has
    // nothing beyond the rows.
    EXPECT_THAT(registry.typeNames(), UnorderedElementsAreArray(names));
  }
};

TEST_F(PlatformComponentsTest, TheListKnowsEveryTypeTemplatesMayName) {
  ComponentRegistry registry;
  RegisterPlatformComponents(registry);
  ExpectKnowsEveryTemplateType(registry);
}

TEST_F(PlatformComponentsTest, TheRuntimeRegistryIsBuiltFromTheList) {
  // Nothing is registered here: the registry has to come filled from the fixture's runtime.
  ExpectKnowsEveryTemplateType(runtime->components());
}

TEST_F(PlatformComponentsTest, EachFolderRegistersOnlyItsOwnTypes) {
  for (const auto registration :
       {engine::Register, ui::Register, physics::Register, fx::Register}) {
    // Made anew for each function; a shared registry would also hold the names left by the
    // functions before.
    ComponentRegistry registry;
    registration(registry);
    // For example, physics::Register must leave exactly BoxCollider, SphereCollider, MeshCollider
    // and NavigationArea.
    EXPECT_THAT(registry.typeNames(), UnorderedElementsAreArray(NamesRegisteredBy(registration)));
  }
}

}  // namespace
}  // namespace qorvale::platform
