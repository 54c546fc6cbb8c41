declare module 'virtual:moonbrick-icons' {
  /** The embedded icons: name → SVG body (24 × 24 view box). */
  const icons: Record<string, string>
  export default icons
}
