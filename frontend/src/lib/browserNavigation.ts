// Loading an address in the whole web view, which leaves the web UI (the Google
// consent page). One indirection so component tests can watch it instead of
// navigating the test document away.
export const browserNavigation = {
  assign(url: string): void {
    window.location.assign(url)
  },
}
