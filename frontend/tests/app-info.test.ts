import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import NavbarAccountMenu from '@/components/navbar/NavbarAccountMenu.vue'
import { aboutLine, appVersion } from '@/lib/appInfo'

const versionFile = readFileSync(resolve(import.meta.dirname, '../../VERSION'), 'utf8').split('\n')[0]!.trim()

describe('about information', () => {
  it('carries the version of the VERSION file', () => {
    expect(versionFile).toMatch(/^\d+\.\d+\.\d+$/)
    expect(appVersion).toBe(versionFile)
    expect(aboutLine).toBe(`Moonbrick Video ${versionFile}`)
  })

  it('is shown at the foot of the account menu', () => {
    const wrapper = mount(NavbarAccountMenu, {
      props: { open: true, user: null, isAdmin: false, initial: 'R', keysConfigured: false, quotaUnits: 0 },
      global: { stubs: { RouterLink: { template: '<a><slot /></a>' }, Transition: false } },
    })
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe(`Moonbrick Video ${versionFile}`)
  })
})
