import { describe, expect, it } from 'vitest'
import { classifyNicheArchetype, classifyVideoTheme } from '../src/lib/themeClassifier'

describe('classifyVideoTheme', () => {
  const rows: Array<{
    title: string
    niche: string
    entities: string[]
    punchy: string
    archetype: string
    lighting?: string
    framing?: string
  }> = [
    {
      title: 'I Made a Dream Game in 48 Hours with Godot',
      niche: 'Indie Game Development & 3D Engineering',
      entities: ['Godot 4 Engine', '48 Hours', '3D Viewport'],
      punchy: 'MADE IN 48 HOURS',
      archetype: 'faceless-automation',
      lighting: 'cyan-emerald',
      framing: 'mid-desk',
    },
    {
      // Timed through "3h", but "3h" is no span: the span falls back.
      title: 'Indie game devlog 3h',
      niche: 'Indie Game Development & 3D Engineering',
      entities: ['3D Game Engine', '24 Hours', '3D Viewport'],
      punchy: 'MADE IN 24 HOURS',
      archetype: 'faceless-automation',
    },
    {
      // "game dev" with or without spaces; not timed.
      title: 'My Unity GAME    DEV journey',
      niche: 'Indie Game Development & 3D Engineering',
      entities: ['Unity 6', 'Indie Game', '3D Viewport'],
      punchy: '3D GAME DEV',
      archetype: 'faceless-automation',
    },
    {
      // "7 days" makes it timed; the span keeps the title's own case.
      title: 'Unreal shaders in 7Days',
      niche: 'Indie Game Development & 3D Engineering',
      entities: ['Unreal Engine 5', '7Days', '3D Viewport'],
      punchy: 'MADE IN 7DAYS',
      archetype: 'faceless-automation',
    },
    {
      title: 'How I Hit $5k MRR in 30 Days',
      niche: 'SaaS Business & Revenue Case Study',
      entities: ['$5k', '30 Days', 'SaaS Growth'],
      punchy: '$5k IN 30 DAYS',
      archetype: 'case-study-split',
      lighting: 'cyan-emerald',
      framing: 'close-up-left',
    },
    {
      // A whole word of digits and k, no period; gamedev outranks nothing here.
      title: 'From 0 to 10k with stripe',
      niche: 'SaaS Business & Revenue Case Study',
      entities: ['10k', 'Stripe MRR', 'SaaS Growth'],
      punchy: '10k MRR',
      archetype: 'case-study-split',
    },
    {
      // "day" then a number matches the rule; no money figure falls back.
      title: 'Day 3 of dropshipping',
      niche: 'SaaS Business & Revenue Case Study',
      entities: ['$10,000', 'Stripe MRR', 'SaaS Growth'],
      punchy: '$10,000 MRR',
      archetype: 'case-study-split',
    },
    {
      title: 'The most important lesson',
      niche: 'AI Engineering & Software Automation',
      entities: ['Autonomous AI Agents', 'Terminal Pipeline', 'Autonomous AI'],
      punchy: 'AI AUTOMATION',
      archetype: 'faceless-automation',
      lighting: 'amber-slate',
      framing: 'mid-desk',
    },
    {
      title: 'Building an AIagent in Python',
      niche: 'AI Engineering & Software Automation',
      entities: ['Python Script Automation', 'Terminal Pipeline', 'Autonomous AI'],
      punchy: 'PYTHON AUTOMATION',
      archetype: 'faceless-automation',
    },
    {
      title: 'DeepSeek agents took my job',
      niche: 'AI Engineering & Software Automation',
      entities: ['DeepSeek AI', 'Terminal Pipeline', 'Autonomous AI'],
      punchy: 'AI AGENTS',
      archetype: 'faceless-automation',
    },
    {
      title: 'RTX 5090 unboxing',
      niche: 'Hardware Engineering & Tech Benchmarks',
      entities: ['Nvidia RTX Graphics Card', 'Macro Hardware', 'Tech Studio'],
      punchy: 'RTX BENCHMARK',
      archetype: 'arrow-focal-reveal',
      lighting: 'amber-slate',
      framing: 'close-up-left',
    },
    {
      title: 'Your SSD will die',
      niche: 'Hardware Engineering & Tech Benchmarks',
      entities: ['High-Performance NVMe SSD', 'Macro Hardware', 'Tech Studio'],
      punchy: 'SSD WARNING',
      archetype: 'arrow-focal-reveal',
    },
    {
      title: 'The Worst Mistake',
      niche: 'Hazard Warning & Secret Exposure',
      entities: ['Critical Mistake', 'Warning Beacon', 'Exposed Flaw'],
      punchy: 'DO NOT DO THIS',
      archetype: 'danger-hazard-reveal',
    },
    {
      title: 'Cheap vs Expensive Coffee',
      niche: 'High-Stakes Comparison & Versus Challenge',
      entities: ['Split Comparison', 'Cheap vs Pro', 'Dual Setup'],
      punchy: 'CHEAP VS PRO',
      archetype: 'versus-dual-split',
      lighting: 'cyan-emerald',
      framing: 'mid-desk',
    },
    {
      title: '',
      niche: 'AI Engineering & Software Automation',
      entities: ['Rurovadiz YouTube AI', 'Studio Setup'],
      punchy: 'RUROVADIZ YOUTUBE AI',
      archetype: 'faceless-automation',
      lighting: 'amber-slate',
      framing: 'close-up-left',
    },
    {
      title: 'Morning walk in the park',
      niche: 'High-Impact Niche Authority',
      entities: ['Morning walk in', 'Studio Setup'],
      punchy: 'MORNING WALK IN',
      archetype: 'arrow-focal-reveal',
    },
    {
      // Last rule, niche from the revenue row: "channel".
      title: 'Grow your channel fast',
      niche: 'YouTube Automation & Revenue Case Study',
      entities: ['Grow your channel', 'Studio Setup'],
      punchy: 'GROW YOUR CHANNEL',
      archetype: 'case-study-split',
    },
  ]

  it.each(rows)('$title', (row) => {
    const theme = classifyVideoTheme(row.title)
    expect(theme.niche).toBe(row.niche)
    expect(theme.entities).toEqual(row.entities)
    expect(theme.punchyTitle).toBe(row.punchy)
    expect(theme.suggestedArchetype).toBe(row.archetype)
    if (row.lighting) expect(theme.suggestedLighting).toBe(row.lighting)
    if (row.framing) expect(theme.suggestedFraming).toBe(row.framing)
  })

  it('weaves the engine and device into the scene texts', () => {
    expect(classifyVideoTheme('Godot voxel').subjectScene).toMatch(/in Godot 4 Engine interface$/)
    expect(classifyVideoTheme('macbook m4 review').recommendedProp).toBe(
      'illuminated Apple Silicon MacBook held towards camera in razor-sharp focus with glowing amber internal circuitry',
    )
  })

  it('returns independent entity lists', () => {
    classifyVideoTheme('worst trap').entities.push('x')
    expect(classifyVideoTheme('worst trap').entities).toHaveLength(3)
  })
})

describe('classifyNicheArchetype', () => {
  it.each([
    ['$0 vs $1000', 'YouTube Automation & Revenue Case Study', 'case-study-split'],
    ['A 5k journey', 'YouTube Automation & Revenue Case Study', 'case-study-split'],
    ['Day  12 update', 'YouTube Automation & Revenue Case Study', 'case-study-split'],
    ['Replacing my tools', 'AI Engineering & Software Automation', 'faceless-automation'],
    ['Sober Tested', 'High-Stakes Comparison & Versus Challenge', 'versus-dual-split'],
    ['Never do this', 'Hazard Warning & Secret Exposure', 'danger-hazard-reveal'],
    ['Morning walk in the park', 'High-Impact Niche Authority', 'arrow-focal-reveal'],
  ])('%s', (title, niche, archetype) => {
    expect(classifyNicheArchetype(title)).toEqual({ niche, archetype })
  })
})
