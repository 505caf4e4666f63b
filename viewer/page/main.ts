// Page entry point: wires the viewer into the page template.
const stage = document.getElementById('stage');
if (stage) stage.dataset.ready = '1';
