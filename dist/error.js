// Offline page: shows the web application's address and probes it again on request.

// Calls a page command through the platform's page bridge. A missing bridge or a call that
// throws counts as a rejection.
function invoke(command) {
  try {
    return Promise.resolve(window.__PLATFORM_BRIDGE__.invoke_command(command, {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

const appUrl = document.getElementById('app-url');
const retry = document.getElementById('retry');
const status = document.getElementById('status');

// Probes the web application again; when it answers the shell takes the window back.
async function check() {
  if (!status) return;
  retry.disabled = true;
  status.textContent = 'Verbindung wird geprüft ...';
  try {
    const reachable = await invoke('retry_connection');
    status.textContent = reachable ? 'Verbunden.' : 'Quarlo antwortet weiterhin nicht.';
  } catch {
    status.textContent = 'Die Prüfung ist fehlgeschlagen.';
  } finally {
    retry.disabled = false;
  }
}

if (retry) {
  retry.addEventListener('click', check);
  // F5 and Ctrl+R check again as the button does: reloading would only show this page once more.
  // Taken in the capture phase, before the window's own reload keys see them.
  window.addEventListener('keydown', (event) => {
    const mod = event.ctrlKey || event.metaKey;
    if (event.key !== 'F5' && !(mod && (event.key === 'r' || event.key === 'R'))) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (!retry.disabled) check();
  }, true);
}

if (appUrl) {
  invoke('app_url').then(
    (url) => {
      if (typeof url === 'string') appUrl.textContent = url;
    },
    () => {},
  );
}
