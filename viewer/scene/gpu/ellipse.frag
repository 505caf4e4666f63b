#version 300 es
// Ellipse coverage from an approximate signed distance to the outline; not shaded.
precision highp float;

uniform vec2 u_res;

flat in vec2 v_center;
flat in vec2 v_radii;
flat in float v_edge;
flat in float v_soft;
flat in vec4 v_color;

out vec4 outColor;

void main() {
  vec2 p = vec2(gl_FragCoord.x, u_res.y - gl_FragCoord.y);
  float k = length((p - v_center) / v_radii);
  float d = (k - 1.0) * min(v_radii.x, v_radii.y);
  float a;
  if (v_soft > 0.5) {
    float fall = clamp(1.0 - k, 0.0, 1.0);
    a = fall * fall;
  } else if (v_edge > 0.0) {
    a = 1.0 - smoothstep(v_edge * 0.5 - 0.75, v_edge * 0.5 + 0.75, abs(d));
  } else {
    a = 1.0 - smoothstep(-0.75, 0.75, d);
  }
  a *= v_color.a;
  outColor = vec4(v_color.rgb * a, a);
}
