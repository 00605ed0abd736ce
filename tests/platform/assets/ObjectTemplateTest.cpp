/*
 * Follows object descriptions from JSON text to live objects: the text is parsed into a template,
 * the template is instantiated into an Engine through a ComponentRegistry, and the resulting tree
 * is inspected. The fixture gives every test its own engine and registry, with a probe component
 * registered beside the platform's own. Refusals come in two stages: a malformed description
 * throws AssetError while it is parsed, and one that reads well but does not fit the registry or
 * its own tree throws TemplateError on instantiation. Scene files carry the same object
 * descriptions and are checked through SceneAsset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/PlatformComponents.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ToBytes;

// Records what its fields held when it woke, to show that fields come first.
class Probe : public Component {
 public:
  std::string label;
  int count = 0;
  SceneObject* target = nullptr;
  Probe* buddy = nullptr;
  // These copies are taken once, in Awake. If fields were set after waking, label and target would
  // still look right later, while the copies kept their initial values.
  std::string seenAtAwake;
  SceneObject* targetAtAwake = nullptr;

 protected:
  void Awake() override {
    seenAtAwake = label;
    targetAtAwake = target;
  }
};

class ObjectTemplateTest : public ::testing::Test {
 protected:
  // The setters choose the accessor, and the accessor decides which JSON is accepted: count goes
  // through AsInt, so a fraction is refused before the setter can store anything. GoogleTest
  // builds a new fixture for each test, so Probe never meets an earlier registration of itself
  // here.
  ObjectTemplateTest() {
    RegisterPlatformComponents(registry);
    registry.Register<Probe>("Probe")
        .Field("label", [](Probe& p, const FieldValue& v) { p.label = v.AsString(); })
        .Field("count", [](Probe& p, const FieldValue& v) { p.count = v.AsInt(); })
        .Field("target", [](Probe& p, const FieldValue& v) { p.target = v.AsObject(); })
        .Field("buddy", [](Probe& p, const FieldValue& v) { p.buddy = v.AsComponent<Probe>(); });
  }

  // Parses without an engine or a registry, so tests of the reading stage can stop here. Error
  // messages name the template 'test', after the file name in this path without its extension.
  // Being static, it can also be called from lambdas that capture nothing.
  static std::shared_ptr<const ObjectTemplate> Template(const std::string& json) {
    return ObjectTemplate::Parse("models/test.tpl", ToBytes(json));
  }
  // Parses anew on each call and gives up its own reference to the template on return. Errors of
  // both stages come out of here, AssetError from the parse and TemplateError from the
  // instantiation.
  SceneObject* Make(const std::string& json, Transform* parent = nullptr) {
    return Template(json)->Instantiate(engine, registry, parent);
  }

  // Members are destroyed in reverse order, so the registry goes first and the engine then tears
  // down its remaining objects without it.
  Engine engine{std::make_unique<ManualClock>()};
  ComponentRegistry registry;
};

// For world positions, which pass through float rotation and scaling and so cannot be compared
// exactly. Local values are copied as given and are compared with EXPECT_EQ instead.
void ExpectNear(const Vector3& a, const Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The parent is moved, turned and scaled so that a local pose mistaken for a world pose would
// show. The hero's local position must stay (1, 2, 3), while its world position follows from the
// parent: scaling by 2 gives (2, 4, 6), which is then turned and shifted by 10 along x.
TEST_F(ObjectTemplateTest, InstanceUnderAParentKeepsTheTemplatesLocalPose) {
  SceneObject* parent = engine.CreateObject("Parent");
  parent->transform()->set_localPosition({10, 0, 0});
  parent->transform()->set_localRotation(Quaternion::Euler(0, 90, 0));
  parent->transform()->set_localScale({2, 2, 2});
  SceneObject* hero = Make(R"({
    "name": "Hero", "tag": "Player",
    "position": [1, 2, 3], "euler": [0, 90, 0], "scale": [0.5, 0.5, 0.5],
    "children": [
      {"name": "Body", "position": [0, 1, 0], "rotation": [0, 0, 0, 1],
       "children": [{"name": "Arm", "scale": [3, 1, 1]}]},
      {"name": "Shadow", "active": false}
    ]})",
                           parent->transform());
  Transform* t = hero->transform();
  EXPECT_EQ(hero->name(), "Hero");
  EXPECT_EQ(hero->tag(), "Player");
  EXPECT_EQ(t->parent(), parent->transform());
  EXPECT_EQ(t->localPosition(), (Vector3{1, 2, 3}));
  EXPECT_EQ(t->localRotation(), Quaternion::Euler(0, 90, 0));
  EXPECT_EQ(t->localScale(), (Vector3{0.5f, 0.5f, 0.5f}));
  ExpectNear(t->position(), parent->transform()->TransformPoint({1, 2, 3}));
  ASSERT_EQ(t->childCount(), 2);
  // Paths are relative to the transform searched and leave out its own name, with '/' between
  // levels.
  EXPECT_EQ(t->Find("Body")->localPosition(), (Vector3{0, 1, 0}));
  EXPECT_EQ(t->Find("Body/Arm")->localScale(), (Vector3{3, 1, 1}));
  EXPECT_TRUE(t->Find("Body/Arm")->gameObject()->activeInHierarchy());
  // Find reaches inactive objects too; otherwise this line would dereference null.
  EXPECT_FALSE(t->Find("Shadow")->gameObject()->activeSelf());
  // An instance joins the scene of the parent it is placed under.
  EXPECT_EQ(hero->scene(), parent->scene());
}

// The root's Probe refers to B, two levels down, and to the Probe on A. Both can be known when the
// root wakes only if the whole tree and its components exist, and the fields are set, before the
// first Awake runs.
TEST_F(ObjectTemplateTest, FieldsAndReferencesAreSetBeforeAnyComponentWakes) {
  SceneObject* root = Make(R"({
    "name": "Root",
    "components": [{"type": "Probe", "fields": {"label": "root", "target": {"ref": "A/B"},
                                                "buddy": {"ref": "A"}}}],
    "children": [{"name": "A",
                  "components": [{"type": "Probe", "fields": {"label": "a", "count": -7,
                                                              "target": {"ref": ""}}}],
                  "children": [{"name": "B"}]}]})");
  auto* probe = root->GetComponent<Probe>();
  SceneObject* a = root->transform()->Find("A")->gameObject();
  SceneObject* b = root->transform()->Find("A/B")->gameObject();
  EXPECT_EQ(probe->seenAtAwake, "root");
  EXPECT_EQ(probe->targetAtAwake, b);
  // The reference names the object A; the field asks for a Probe, so the component of that type on
  // A is what gets stored.
  EXPECT_EQ(probe->buddy, a->GetComponent<Probe>());
  EXPECT_EQ(a->GetComponent<Probe>()->seenAtAwake, "a");
  EXPECT_EQ(a->GetComponent<Probe>()->count, -7);
  EXPECT_EQ(a->GetComponent<Probe>()->target, root);
}

// Fields are set whether or not a component will wake: the Probe on the inactive object holds its
// label although its Awake has not run.
TEST_F(ObjectTemplateTest, InactiveObjectsAndDisabledComponentsStaySo) {
  SceneObject* root = Make(R"({
    "name": "Root",
    "components": [{"type": "Probe", "enabled": false, "fields": {"label": "x"}}],
    "children": [{"name": "Off", "active": false,
                  "components": [{"type": "Probe", "fields": {"label": "off"}}]}]})");
  EXPECT_FALSE(root->GetComponent<Probe>()->enabled());
  auto* off = root->transform()->Find("Off")->gameObject()->GetComponent<Probe>();
  EXPECT_EQ(off->label, "off");
  EXPECT_EQ(off->seenAtAwake, "");  // never woken while its object is inactive
  // The root itself may be inactive too, not just a child.
  SceneObject* hidden = Make(R"({"name": "Hidden", "active": false})");
  EXPECT_FALSE(hidden->activeSelf());
}

TEST_F(ObjectTemplateTest, PlatformComponentsTakeTheirFields) {
  SceneObject* root = Make(R"({
    "name": "Screen",
    "children": [
      {"name": "Camera", "tag": "MainCamera", "components": [{"type": "Camera"}]},
      {"name": "Txt_Title", "components": [{"type": "Text", "fields": {"text": "Hello", "color": [1, 0, 0]}}]},
      {"name": "Img_Icon", "components": [{"type": "Image", "fields": {"color": [0, 1, 0, 0.5]}}]},
      {"name": "RawImg_Bg", "components": [{"type": "RawImage", "fields": {"texture": "bg"}}]},
      {"name": "Sld_Volume", "components": [{"type": "Slider", "fields": {"value": 0.25}}]},
      {"name": "Btn_Ok", "components": [{"type": "Button"}]}
    ]})");
  const auto find = [&](const char* name) { return root->transform()->Find(name)->gameObject(); };
  // The camera is found through the MainCamera tag on its object, so this also checks that the
  // template applied the tag.
  EXPECT_EQ(engine.mainCamera(), find("Camera")->GetComponent<Camera>());
  EXPECT_EQ(find("Txt_Title")->GetComponent<Text>()->text(), "Hello");
  // A colour of three numbers is opaque: [1, 0, 0] becomes (1, 0, 0, 1). The image below gives a
  // fourth number, which sets alpha to 0.5.
  EXPECT_EQ(find("Txt_Title")->GetComponent<Text>()->color(), (Color{1, 0, 0, 1}));
  EXPECT_EQ(find("Img_Icon")->GetComponent<Image>()->color(), (Color{0, 1, 0, 0.5f}));
  EXPECT_EQ(find("RawImg_Bg")->GetComponent<RawImage>()->texture(), "bg");
  EXPECT_FLOAT_EQ(find("Sld_Volume")->GetComponent<Slider>()->value(), 0.25f);
  // The button's description has no 'fields', which are optional.
  EXPECT_NE(find("Btn_Ok")->GetComponent<Button>(), nullptr);
  // The match is exact and in alphabetical order, with the fixture's Probe among the names. Adding
  // or removing a platform component means changing this list.
  EXPECT_THAT(registry.typeNames(),
              ElementsAre("Animator", "AudioSource", "BoxCollider", "Button", "Camera", "Canvas",
                          "CurveAnimation", "Image", "InputField", "MeshCollider", "MeshRenderer",
                          "NavigationArea", "ParticleSystem", "Probe", "RawImage", "RectTransform",
                          "SkinnedMeshRenderer", "Slider", "SphereCollider", "SpriteRenderer",
                          "Text", "Toggle", "ToggleGroup"));
}

// A template the registry refuses says which object, component and field, and leaves no
// object behind.
TEST_F(ObjectTemplateTest, RefusedTemplatesNameTheObjectComponentAndField) {
  // Puts the component under test two levels below the root. The message must then give the full
  // path 'Root/Panel/Item', and the failure concerns an object that has ancestors to clean up.
  const auto with = [](const std::string& component) {
    return R"({"name": "Root", "children": [{"name": "Panel", "children": [{"name": "Item",
              "components": [)" +
           component + "]}]}]}";
  };
  struct Case {
    std::string component;
    std::string message;
  };
  // The messages are matched as substrings, so most rows give only the telling part. 3000000000 is
  // above the largest int, 2147483647, and is refused like 1.5 rather than wrapped or cut. A
  // colour part of 2 is out of range. The bare string "Panel" is not taken as a reference, and the
  // last row names an object that exists but carries no Probe.
  const std::vector<Case> cases = {
      {R"({"type": "Txt"})",
       "template 'test': object 'Root/Panel/Item': unknown component type 'Txt'"},
      {R"({"type": "Text", "fields": {"colour": [1, 1, 1]}})",
       "object 'Root/Panel/Item': component 'Text' has no field 'colour'"},
      {R"({"type": "Text", "fields": {"text": 5}})",
       "object 'Root/Panel/Item': component 'Text': field 'text': the value must be a string"},
      {R"({"type": "Text", "fields": {"color": [2, 0, 0]}})",
       "field 'color': the value must be a colour"},
      {R"({"type": "Probe", "fields": {"count": 3000000000}})",
       "field 'count': the value must be a whole number"},
      {R"({"type": "Probe", "fields": {"count": 1.5}})",
       "field 'count': the value must be a whole number"},
      {R"({"type": "Slider", "fields": {"value": "high"}})",
       "field 'value': the value must be a number"},
      {R"({"type": "Probe", "fields": {"target": {"ref": "Nowhere"}}})",
       "field 'target': the reference names no object 'Nowhere' of this template"},
      {R"({"type": "Probe", "fields": {"target": "Panel"}})", "must be an object reference"},
      {R"({"type": "Probe", "fields": {"buddy": {"ref": "Panel"}}})",
       "field 'buddy': the object 'Panel' has no component of the type this field needs"},
  };
  // With a parent in place a leftover could show up in two ways, as an extra engine object or as a
  // child still attached here.
  SceneObject* parent = engine.CreateObject("Parent");
  for (const auto& c : cases) {
    try {
      Make(with(c.component), parent->transform());
      // Reached only if nothing was thrown. It records the failure without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.component << " was instantiated";
    } catch (const TemplateError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    // The one object left is Parent. No frame runs between the throw and this check, so a
    // half-built tree must be gone at once and not wait for the end of a frame.
    EXPECT_EQ(engine.objects().size(), 1u) << c.component;
    EXPECT_EQ(parent->transform()->childCount(), 0) << c.component;
  }
}

// These are caught by parsing alone, with neither registry nor engine involved.
TEST_F(ObjectTemplateTest, MalformedDescriptionsAreRefusedWhenRead) {
  std::string deep = R"({"name": "n"})";
  // Wraps the innermost object kMaxDepth + 1 times. With the limit of 64 named in the message,
  // that makes 65 wrappers and 66 nested objects, which is too deep whether the root counts as
  // level 0 or 1.
  for (int i = 0; i < ObjectTemplate::kMaxDepth + 1; ++i) {
    deep = R"({"name": "n", "children": [)" + deep + "]}";
  }
  struct Case {
    std::string json;
    std::string message;
  };
  // The last row is well-formed JSON of 100,000 nested arrays. It must be refused for its root not
  // being an object, so the JSON reader has to get through that depth without exhausting the
  // stack.
  const std::vector<Case> cases = {
      {R"({"name": "A", "colour": 1})", "object 'A' has an unknown key 'colour'"},
      {R"({"name": "A", "children": [{"active": true}]})", "a child of 'A' has no 'name'"},
      {R"({"name": "A", "rotation": [0, 0, 0, 1], "euler": [0, 0, 0]})",
       "both 'rotation' and 'euler'"},
      {R"({"name": "A", "position": [0, 0]})",
       "'position' of object 'A' must be an array of 3 numbers"},
      {R"({"name": "A", "scale": [0, "1", 0]})",
       "'scale' of object 'A' must be an array of 3 numbers"},
      {R"({"name": "A", "active": 1})", "'active' of object 'A' must be true or false"},
      {R"({"name": "A", "components": {"type": "Text"}})",
       "'components' of object 'A' must be an array"},
      {R"({"name": "A", "components": [{"fields": {}}]})",
       "component 0 of object 'A' has no 'type'"},
      {R"({"name": "A", "components": [{"type": "Text", "field": {}}]})",
       "has an unknown key 'field'"},
      {R"({"name": "A", "components": [{"type": "Text", "fields": []}]})",
       "'fields' of component 0"},
      {R"(["A"])", "the root object must be a JSON object"},
      {R"({"name": "A")", "not valid JSON"},
      {deep, "nested deeper than 64 levels"},
      {std::string(100000, '[') + std::string(100000, ']'), "must be a JSON object"},
  };
  for (const auto& c : cases) {
    try {
      Template(c.json);
      ADD_FAILURE() << c.json << " was read";
    } catch (const AssetError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
  // Both texts are valid JSON of the wrong shape: 'objects' must be an array, and 'roots' does not
  // stand in for it.
  EXPECT_THROW(SceneAsset::Parse("s.scene", ToBytes(R"({"objects": {}})")), AssetError);
  EXPECT_THROW(SceneAsset::Parse("s.scene", ToBytes(R"({"roots": []})")), AssetError);
}

// Field values were copied by recursion: 200,000 nested arrays overflowed the stack.
TEST_F(ObjectTemplateTest, FieldValuesNestedTooDeeplyAreRefusedInTemplatesAndScenes) {
  // Builds a label made of depth nested arrays, the innermost one empty: depth 2 gives [[]].
  const auto object = [](int depth) {
    return R"({"name": "Hero", "components": [{"type": "Probe", "fields": {"label": )" +
           std::string(depth, '[') + std::string(depth, ']') + "}}]}";
  };
  using Parse = std::function<void(const std::string&)>;
  // Both readers get the same object text, the scene one inside an 'objects' array, so the limit
  // and its message must agree between them.
  const std::vector<std::pair<std::string, Parse>> readers = {
      {"template", [](const std::string& json) { Template(json); }},
      {"scene",
       [](const std::string& json) {
         SceneAsset::Parse("scenes/test.scene", ToBytes(R"({"objects": [)" + json + "]}"));
       }},
  };
  const int limit = ObjectTemplate::kMaxFieldDepth;
  for (const auto& [what, parse] : readers) {
    // A label of nested arrays passes at the limit although the field needs a string. Parsing
    // checks only the shape; the type of a value is checked when the template is instantiated.
    EXPECT_NO_THROW(parse(object(limit))) << what;
    // The first depth pins the exact boundary, the second would exhaust the stack if the value
    // were walked by recursion before its depth is checked.
    for (const int depth : {limit + 1, 200000}) {
      try {
        parse(object(depth));
        ADD_FAILURE() << what << " of depth " << depth << " was read";
      } catch (const AssetError& error) {
        EXPECT_THAT(error.what(), HasSubstr("field 'label' of component 0 of object 'Hero' is "
                                            "nested deeper than 32 levels"))
            << what;
      }
    }
  }
}

// In a scene a reference starts with the name of a root, as in 'Hero/Weapon', because there are
// several roots. In a template the path starts below the single root.
TEST_F(ObjectTemplateTest, SceneObjectsMayReferToEachOtherByRootName) {
  const auto scene = SceneAsset::Parse("scenes/battle.scene", ToBytes(R"({"objects": [
    {"name": "Hero", "children": [{"name": "Weapon"}]},
    {"name": "Camera", "components": [{"type": "Probe", "fields": {"target": {"ref": "Hero/Weapon"}}}]}
  ]})"));
  scene->Instantiate(engine, registry);
  SceneObject* camera = engine.Find("Camera");
  ASSERT_NE(camera, nullptr);
  // Engine::Find takes the bare name and finds the object although it is a child of Hero.
  EXPECT_EQ(camera->GetComponent<Probe>()->target, engine.Find("Weapon"));
  EXPECT_EQ(camera->transform()->parent(), nullptr);
}

TEST_F(ObjectTemplateTest, RegistrationRefusesTakenNames) {
  EXPECT_THROW(registry.Register<Probe>("Probe"), std::logic_error);
  // Text2 is a free name, so the taken name here is the field 'a', given twice on one type.
  EXPECT_THROW(registry.Register<Text>("Text2")
                   .Field("a", [](Text&, const FieldValue&) {})
                   .Field("a", [](Text&, const FieldValue&) {}),
               std::logic_error);
}

}  // namespace
}  // namespace qorvale::platform
