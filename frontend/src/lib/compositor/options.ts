// What the compositor reads from the studio: the thumbnail store's render
// options. Only the fields a picture depends on; `faceGlowColor` colours the
// face frame when present.
export interface CompositorOptions {
  title: string
  archetype: string
  textPlacement: string
  textStylePreset: string
  twoToneStyle: string
  glowColor: string
  showActionArrow: boolean
  arrowStyle: string
  arrowColor: string
  arrowScale: number
  arrowAngle: number
  arrowFlipX: boolean
  arrowOffsetX: number
  arrowOffsetY: number
  showReticleBadge: boolean
  uploadedCreatorImage: string
  facePlacement: string
  faceFrameStyle: string
  faceFocalPanX: number
  faceGlowColor?: string
  showMetricCards: boolean
  metricLeftBadge: string
  metricLeftSub: string
  metricLeftValue: string
  metricRightBadge: string
  metricRightBadgeColor: string
  metricRightSub: string
  metricRightValue: string
  showSplitDivider: boolean
  aiBackgroundImageUrl: string
}
