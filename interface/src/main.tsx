import { render } from 'preact';
import './theme/theme.css';

function Loading() {
  return (
    <div class="app-shell">
      <div class="loading-state">Starting Nuvra OS Tasks…</div>
    </div>
  );
}

render(<Loading />, document.getElementById('root')!);
