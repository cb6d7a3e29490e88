// Round trips through the script message handler beside a bare fetch of the app scheme, both from
// the page itself; `calls` comes in as an argument.
const token = window.__VELTO_IPC__.token;
const post = (cmd, payload) => window.webkit.messageHandlers.velto.postMessage({token, cmd, payload});
// The page's clock ticks in whole milliseconds here, so calls are timed in runs of 20.
const run = 20;
const time = async (fn) => {
  for (let i = 0; i < 50; ++i) await fn();
  const samples = [];
  for (let b = 0; b < Math.max(1, Math.floor(calls / run)); ++b) {
    const t0 = performance.now();
    for (let i = 0; i < run; ++i) await fn();
    samples.push((performance.now() - t0) / run);
  }
  samples.sort((a, b) => a - b);
  return {median: samples[Math.floor(samples.length / 2)], p99: samples[Math.floor(samples.length * 0.99)]};
};
const answer = await post("ping", {message: "bench"});
const ping = await time(() => post("ping", {message: "bench"}));
const bare = await time(() => fetch("/index.html", {cache: "no-store"}).then((r) => r.arrayBuffer()));
return JSON.stringify({calls, run, answered: answer.ok === true && JSON.parse(answer.body).ok === true, ping, bare});
