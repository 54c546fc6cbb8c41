// What the web UI can say about itself: the product name and version, the same
// version the desktop package's metadata and the server's --version report.

export const APP_NAME = 'Moonbrick Video'

/** The version of this build, from the VERSION file. */
export const appVersion: string = __MOONBRICK_VERSION__

/** The one-line about text, e.g. "Moonbrick Video 1.0.0". */
export const aboutLine = `${APP_NAME} ${appVersion}`
