// Asks the browser for two JSON documents of this site: facts.json, a file
// published with the page, and /.well-known/vorlen, the record the browser
// makes of the site it serves. Both come through the same checks as the page.
'use strict';

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function readJson(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

function bytes(n) {
  return n < 1024 ? `${n} bytes` : `${(n / 1024).toFixed(1)} KiB`;
}

readJson('/facts.json')
  .then((facts) => {
    show('motto', facts.motto);
    // The title carries it too, so the window says the script has run.
    document.title = `vorlen demo · ${facts.motto}`;
  })
  .catch((error) => {
    show('motto', `Could not read facts.json: ${error.message}`);
    document.getElementById('motto').classList.add('failed');
  });

readJson('/.well-known/vorlen')
  .then((info) => {
    show('site', info.site.address);
    show('via', info.via ? `the name ${info.via.name}` : 'its address');
    show('version', `${info.served.version} of ${info.site.latestVersion}, published at slot ${info.served.publishedSlot}`);
    show('manifest', info.served.manifestHash);
    show('files', `${info.manifest.files} files in ${info.manifest.blobs} blobs, ${bytes(info.manifest.bytes)}`);
    show('cluster', `${info.cluster} (${info.endpoints.join(', ')})`);
  })
  .catch((error) => {
    show('site', `Could not read /.well-known/vorlen: ${error.message}`);
  });
