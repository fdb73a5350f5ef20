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

if (retry) {
  retry.addEventListener('click', async () => {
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
  });
}

if (appUrl) {
  invoke('app_url').then(
    (url) => {
      if (typeof url === 'string') appUrl.textContent = url;
    },
    () => {},
  );
}
