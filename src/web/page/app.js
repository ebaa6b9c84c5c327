'use strict';
// Shows each state the server sends.
const events = new EventSource('api/v1/events');
events.addEventListener('state', (event) => {
  const state = JSON.parse(event.data);
  document.getElementById('weight').textContent =
    state.weight === null ? '-' : `${state.weight} ${state.unit}`;
  document.getElementById('status').textContent = state.status;
});
