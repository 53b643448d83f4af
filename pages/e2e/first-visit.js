// Counts what a page fetches, through the DevTools protocol: every response, as the bytes of its head
// as received and of its body as its Content-Length gives it (the pages are sent uncoded). A document
// that sends the browser on at once may never report its body as loaded, so the body is not taken
// from the loading events.
export async function countResponses(cdp) {
  const responses = new Map()
  cdp.on('Network.responseReceived', ({ requestId, response }) => {
    const length = Object.entries(response.headers).find(([k]) => k.toLowerCase() === 'content-length')?.[1]
    responses.set(requestId, { url: response.url, bytes: response.encodedDataLength + Number(length ?? 0) })
  })
  await cdp.send('Network.enable')
  return {
    list: () => [...responses.values()],
    total: () => [...responses.values()].reduce((sum, r) => sum + r.bytes, 0),
  }
}
