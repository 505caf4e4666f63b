/** Floats per instance of either primitive. */
export const STRIDE = 10;
export const INITIAL_CAPACITY = 4096;

/** One instance attribute: its name in the program and its float count, in record order. */
export interface InstanceAttribute {
  name: string;
  size: number;
}

/** Points the bound vertex array's `a_corner` at the shared unit quad. */
export function bindCorners(
  gl: WebGL2RenderingContext,
  program: WebGLProgram,
  corners: WebGLBuffer,
): void {
  gl.bindBuffer(gl.ARRAY_BUFFER, corners);
  const corner = gl.getAttribLocation(program, 'a_corner');
  gl.enableVertexAttribArray(corner);
  gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
}

/**
 * Instances of one primitive kind for the current frame, drawn with one instanced call.
 * The float array and the GPU buffer grow together by doubling and never shrink.
 */
export class InstanceBatch {
  readonly stride = STRIDE;
  data: Float32Array;
  n = 0;
  capacity = INITIAL_CAPACITY;
  private readonly buffer: WebGLBuffer;
  private readonly vao: WebGLVertexArrayObject;
  private readonly uRes: WebGLUniformLocation | null;
  private readonly uDpr: WebGLUniformLocation | null;

  constructor(
    private readonly gl: WebGL2RenderingContext,
    private readonly program: WebGLProgram,
    corners: WebGLBuffer,
    attributes: readonly InstanceAttribute[],
  ) {
    this.data = new Float32Array(this.capacity * STRIDE);
    this.buffer = gl.createBuffer();
    this.vao = gl.createVertexArray();
    this.uRes = gl.getUniformLocation(program, 'u_res');
    this.uDpr = gl.getUniformLocation(program, 'u_dpr');

    gl.bindVertexArray(this.vao);
    bindCorners(gl, program, corners);

    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, this.data.byteLength, gl.DYNAMIC_DRAW);
    let offset = 0;
    for (const { name, size } of attributes) {
      const loc = gl.getAttribLocation(program, name);
      if (loc >= 0) {
        gl.enableVertexAttribArray(loc);
        gl.vertexAttribPointer(loc, size, gl.FLOAT, false, STRIDE * 4, offset * 4);
        gl.vertexAttribDivisor(loc, 1);
      }
      offset += size;
    }
    gl.bindVertexArray(null);
  }

  reset(): void {
    this.n = 0;
  }

  /** Reserves the next instance; returns the offset of its first float. */
  slot(): number {
    if (this.n === this.capacity) this.grow();
    return this.n++ * STRIDE;
  }

  draw(width: number, height: number, dpr: number): void {
    if (this.n === 0) return;
    const gl = this.gl;
    gl.useProgram(this.program);
    gl.uniform2f(this.uRes, width, height);
    gl.uniform1f(this.uDpr, dpr);
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, this.data, 0, this.n * STRIDE);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, this.n);
    gl.bindVertexArray(null);
  }

  private grow(): void {
    this.capacity *= 2;
    const next = new Float32Array(this.capacity * STRIDE);
    next.set(this.data);
    this.data = next;
    const gl = this.gl;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, next.byteLength, gl.DYNAMIC_DRAW);
  }
}
