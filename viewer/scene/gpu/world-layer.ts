import type { View } from '../camera/camera.ts';
import { bindCorners, type InstanceAttribute } from './batch.ts';
import { buildProgram } from './program.ts';
import projection from './project.glsl';

const PROJECT_MARK = '#pragma project';

/** A vertex shader with the shared projection put in place of its `#pragma project` line. */
export function withProjection(vertexSource: string): string {
  return vertexSource.replace(PROJECT_MARK, projection);
}

/** What a world layer's frame needs besides the camera. */
export interface WorldFrame {
  view: View;
  /** Device pixels of the drawing buffer, and the ratio to CSS px. */
  width: number;
  height: number;
  dpr: number;
  /** Added to every world y: the history's shift so that it stays centred. */
  lift: number;
}

/**
 * Instances given in world units and projected by the GPU, so that a frame only sets the camera:
 * their buffer is written when its content changes, not every frame.
 */
export class WorldLayer {
  private readonly buffer: WebGLBuffer;
  private readonly vao: WebGLVertexArrayObject;
  private readonly uniforms: Map<string, WebGLUniformLocation | null>;
  /** Location, float count and float offset of each instance attribute. */
  private readonly pointers: [number, number, number][] = [];
  /** The instance the attribute pointers start at. */
  private pointedAt = 0;
  private capacity = 0;

  constructor(
    private readonly gl: WebGL2RenderingContext,
    private readonly program: WebGLProgram,
    corners: WebGLBuffer,
    attributes: readonly InstanceAttribute[],
    readonly stride: number,
    uniformNames: readonly string[] = [],
  ) {
    this.buffer = gl.createBuffer();
    this.vao = gl.createVertexArray();
    this.uniforms = new Map(
      ['u_res', 'u_dpr', 'u_trig', 'u_view', ...uniformNames].map((name) => [
        name,
        gl.getUniformLocation(program, name),
      ]),
    );
    gl.bindVertexArray(this.vao);
    bindCorners(gl, program, corners);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    let offset = 0;
    for (const { name, size } of attributes) {
      const loc = gl.getAttribLocation(program, name);
      if (loc >= 0) {
        gl.enableVertexAttribArray(loc);
        gl.vertexAttribDivisor(loc, 1);
        this.pointers.push([loc, size, offset]);
      }
      offset += size;
    }
    this.point(0);
    gl.bindVertexArray(null);
  }

  /**
   * Starts the instance attributes at instance `first`: WebGL2 has no base instance, so a draw
   * of a run of instances moves the pointers instead. Needs the vertex array bound.
   */
  private point(first: number): void {
    const gl = this.gl;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    for (const [loc, size, offset] of this.pointers) {
      gl.vertexAttribPointer(
        loc,
        size,
        gl.FLOAT,
        false,
        this.stride * 4,
        (first * this.stride + offset) * 4,
      );
    }
    this.pointedAt = first;
  }

  static create(
    gl: WebGL2RenderingContext,
    vertexSource: string,
    fragmentSource: string,
    corners: WebGLBuffer,
    attributes: readonly InstanceAttribute[],
    uniformNames: readonly string[] = [],
  ): WorldLayer {
    const program = buildProgram(gl, withProjection(vertexSource), fragmentSource);
    const stride = attributes.reduce((sum, a) => sum + a.size, 0);
    return new WorldLayer(gl, program, corners, attributes, stride, uniformNames);
  }

  /**
   * Sends instances from..to-1 of `data` (the layer's whole record array, as the caller keeps
   * it) to the GPU. When the buffer must grow, all of `data` goes, so nothing is lost.
   */
  write(data: Float32Array, from: number, to: number): void {
    const gl = this.gl;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    if (data.length > this.capacity) {
      this.capacity = data.length;
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.DYNAMIC_DRAW);
      return;
    }
    if (to > from) {
      gl.bufferSubData(
        gl.ARRAY_BUFFER,
        from * this.stride * 4,
        data,
        from * this.stride,
        (to - from) * this.stride,
      );
    }
  }

  /** Draws instances first..first+count-1 with the frame's camera. */
  draw(
    frame: WorldFrame,
    first: number,
    count: number,
    set?: (
      gl: WebGL2RenderingContext,
      uniform: (name: string) => WebGLUniformLocation | null,
    ) => void,
  ): void {
    if (count <= 0) return;
    const gl = this.gl;
    const { view } = frame;
    gl.useProgram(this.program);
    gl.uniform2f(this.uniforms.get('u_res')!, frame.width, frame.height);
    gl.uniform1f(this.uniforms.get('u_dpr')!, frame.dpr);
    gl.uniform4f(this.uniforms.get('u_trig')!, view.cy, view.sy, view.cp, view.sp);
    gl.uniform4f(this.uniforms.get('u_view')!, view.originX, view.originY, view.R, frame.lift);
    set?.(gl, (name) => this.uniforms.get(name) ?? null);
    gl.bindVertexArray(this.vao);
    if (first !== this.pointedAt) this.point(first);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, count);
    gl.bindVertexArray(null);
  }
}
