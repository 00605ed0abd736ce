#pragma once

namespace qorvale::platform {
class ComponentRegistry;
}

namespace qorvale::platform::physics {

// BoxCollider, SphereCollider, MeshCollider and NavigationArea for templates and scenes.
// Fields: "center", "size" (box), "radius" (sphere), "isTrigger", and "mesh" for a mesh
// collider ({"vertices": [[x, y, z], ...], "indices": [...]}) and a walkable area (the form
// of NavigationMeshSource).
void Register(ComponentRegistry& registry);

}  // namespace qorvale::platform::physics
