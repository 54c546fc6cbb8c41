// The landing page's savings calculator.

/** Hours of manual competitor research saved per month: 0.4 h per monitored channel, rounded. */
export function savedHoursPerMonth(channels: number): number {
  return Math.round(channels * 0.4)
}

/** What a year of the metered competitor plan costs, in euros; bringing your own key costs nothing on our side. */
export const ANNUAL_SAVINGS_EUR = 588

export const CALCULATOR = { min: 5, max: 50, step: 5, start: 25 } as const
