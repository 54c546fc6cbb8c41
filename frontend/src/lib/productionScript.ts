// The production tab's script framework: six timed beats, each a heading and a
// spoken line in double quotes, separated by one empty line. The topic, length
// and tone the user picks do not change it.

export type TargetLength = 'shorts' | '5-8min' | '10-15min' | 'deep-dive'

export const TARGET_LENGTHS: readonly { value: TargetLength; label: string }[] = [
  { value: 'shorts', label: 'YouTube Short (30-60s)' },
  { value: '5-8min', label: 'Mid-Form (5-8 Minutes)' },
  { value: '10-15min', label: 'Standard High-Retention (10-15 Minutes)' },
  { value: 'deep-dive', label: 'Deep-Dive Documentary (20+ Minutes)' },
]

/** How long the tab shows its busy state before the script appears. */
export const SCRIPT_SYNTHESIS_DELAY_MS = 600

const BEATS: readonly (readonly [heading: string, spoken: string])[] = [
  [
    '[0:00 - THE 5-SECOND RETENTION HOOK]',
    'Most creators make this fatal mistake when scaling: they focus on output volume instead of outlier leverage.',
  ],
  [
    '[0:30 - THE PATTERN INTERRUPT & PROOF]',
    "In the next 8 minutes, I'm going to break down the exact 3-step system that produced a 4.1x outlier multiplier without spending a single dollar on ads.",
  ],
  ['[1:30 - BEAT 1: THE CORE ARCHITECTURE]', 'Step one is isolating high-velocity outlier topics before writing a single line of script...'],
  [
    '[4:00 - BEAT 2: THE 2-TONE THUMBNAIL SYSTEM]',
    'Step two is visual contrast engineering. You need 2-tone vector typography with a curved action arrow pointing directly at the emotional anchor...',
  ],
  [
    '[7:00 - BEAT 3: THE RETENTION SCRIPT FORMULA]',
    'Step three is the payoff. Never save the climax for the end without delivering micro-resolutions every 45 seconds...',
  ],
  [
    '[8:30 - THE VIRAL CTA]',
    "If you want this exact framework, check the sovereign dock link in the description. Hit subscribe for next week's deep-dive.",
  ],
]

export const PRODUCTION_SCRIPT = BEATS.map(([heading, spoken]) => `${heading}\n"${spoken}"`).join('\n\n')
