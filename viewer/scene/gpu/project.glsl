// World point to stage CSS px, as View.project does on the CPU: turn by yaw, tilt by pitch,
// scale by R and divide by the perspective. The history's height shift is added to y first.
uniform vec4 u_trig; // cos yaw, sin yaw, cos pitch, sin pitch
uniform vec4 u_view; // stage x and y of the origin, scale R, height shift

// Returns x, y in CSS px, the depth in world units and the perspective factor.
vec4 project(vec3 w) {
  float y = w.y + u_view.w;
  float a = w.x * u_trig.x - w.z * u_trig.y;
  float b = w.x * u_trig.y + w.z * u_trig.x;
  float up = y * u_trig.z + b * u_trig.w;
  float depth = -y * u_trig.w + b * u_trig.z;
  float f = 900.0 / max(120.0, 900.0 + depth * u_view.z);
  return vec4(u_view.x + a * u_view.z * f, u_view.y - up * u_view.z * f, depth, f);
}
